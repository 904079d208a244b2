/*
 * Writes a minidump of the running process from inside a signal handler, in two phases.
 * Preparation, in normal context, reserves one large workspace and gathers whatever needs ordinary
 * library calls. At crash time the text of /proc/self/maps is parsed into mappings, these are
 * grouped into modules, and the stack and writable data are chosen as memory regions. Bulk bytes
 * are then appended and their file offsets (rva) noted, next the stream tables that refer to those
 * offsets, and last the header and directory at the front. The phases share g_prepared, and
 * without its workspace no dump is written.
 */
#include "linuxminidumpwriter.h"

#include "minidumpformat.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

// Nothing below WriteMinidump() may allocate, lock or touch stdio: it runs in
// a signal handler, possibly while another thread holds the allocator's lock.
// Only system calls, memcpy/memcmp/memset and our own code are used there.

namespace velmor {
namespace crashdump {
namespace {

namespace md = velmor::minidump;

// Fixed ceilings, since no table can grow during a crash. Whatever goes past one is cut or left
// out, and the dump goes on without it. The 4 MiB cap also lets a position in the maps text fit
// the 32-bit fields of Mapping.
constexpr size_t kMapsTextCapacity = 4u << 20;
constexpr size_t kMaxMappings = 32768;
constexpr size_t kMaxModules = 4096;
constexpr size_t kMaxMemoryRegions = 2048;
constexpr size_t kMaxBuildIdSize = 64;
constexpr size_t kMaxPathUtf16 = 4096;
// The x86-64 ABI lets leaf functions use 128 bytes below the stack pointer.
constexpr uint64_t kRedZone = 128;
// The stack copy has its own limit and does not count towards kDataTotalLimit. Together these
// limits keep the file far below the 4 GiB that a 32-bit rva can address.
constexpr uint64_t kStackCopyLimit = 512u << 10;
constexpr uint64_t kDataRegionLimit = 8u << 20;
constexpr uint64_t kDataTotalLimit = 64u << 20;

// Index of each stream in the directory array, not its place in the file: the maps text, for
// instance, is written before the system info. A new slot goes before kStreamCount, which sizes
// both the array and the gap reserved at the front of the file, and its entry must be filled in
// WriteMinidump().
enum StreamSlot {
    kSlotSystemInfo,
    kSlotThreadList,
    kSlotException,
    kSlotModuleList,
    kSlotMemoryList,
    kSlotMiscInfo,
    kSlotLinuxMaps,
    kStreamCount
};

// One parsed line of the maps text, covering [start, end). The name is a slice of
// Workspace::mapsText without a terminating zero, so that text must stay unchanged until the dump
// is finished. Anonymous mappings have nameLength 0.
struct Mapping {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    uint32_t nameOffset; // into Workspace::mapsText
    uint32_t nameLength;
    bool readable;
    bool writable;
    bool executable;
};

// A loaded ELF file, spanning the entries firstMapping to lastMapping of Workspace::mappings, both
// included. buildIdSize 0 means that no id was found, and buildId is then not meaningful. nameRva
// and cvRecord are filled in only while the file is being written.
struct ModuleInfo {
    uint64_t base;
    uint64_t end;
    uint32_t firstMapping;
    uint32_t lastMapping;
    uint32_t buildIdSize;
    uint8_t buildId[kMaxBuildIdSize];
    uint32_t nameRva;
    md::LocationDescriptor cvRecord;
};

// A piece of process memory to copy. rva is 0 until the bytes have been appended; the thread
// record and the memory list then both use it.
struct MemoryRegion {
    uint64_t start;
    uint64_t size;
    uint32_t rva;
};

// All working memory of a crash, reserved once. Pages are only touched, and
// so only committed, when a dump is written.
struct Workspace {
    // Not zero-terminated; mapsTextSize bounds every scan of it.
    char mapsText[kMapsTextCapacity];
    size_t mapsTextSize;
    Mapping mappings[kMaxMappings];
    size_t mappingCount;
    ModuleInfo modules[kMaxModules];
    size_t moduleCount;
    MemoryRegion regions[kMaxMemoryRegions];
    size_t regionCount;
    // Scratch space that each AppendString() call overwrites; the extra unit holds the terminating
    // zero.
    uint16_t utf16[kMaxPathUtf16 + 1];
    // Source for padding and for pages that cannot be read. AppendZeros() takes its chunk size
    // from this array, and a page-wise copy hands over at most 4096 bytes, so it must not become
    // smaller than that.
    uint8_t zeros[4096];
    md::ContextAmd64 context;
};

// Facts collected while library calls are still allowed, and only read once a crash is being
// handled. A non-null workspace marks the whole structure as ready.
struct Prepared {
    Workspace *workspace = nullptr;
    char executablePath[4096] = {};
    size_t executablePathLength = 0;
    char systemDescription[1024] = {}; // "Linux <release> <version> <machine>"
    uint32_t kernelMajor = 0;
    uint32_t kernelMinor = 0;
    uint32_t kernelPatch = 0;
    uint8_t processorCount = 0;
    uint64_t pageSize = 4096;
};

// Has static storage, so the signal handler can reach it without any set-up of its own.
Prepared g_prepared;

// ---- file output ----------------------------------------------------------

class DumpFile
{
public:
    // Borrows both arguments: the caller closes fd and keeps the zeros alive.
    DumpFile(int fd, const uint8_t *zeros) : m_fd(fd), m_zeros(zeros) {}

    // Turns false at the first failed write or seek and stays false, so a caller can run through
    // the whole layout and check once at the end.
    bool ok() const { return m_ok; }
    uint32_t position() const { return m_position; }

    // Skips to offset (only forward, over space that is written later).
    void SeekTo(uint32_t offset)
    {
        // The skipped gap is not written here; in a freshly truncated file it reads as zeros until
        // something fills it. The last use goes back to offset 0 to fill the gap left for the
        // header.
        if (::lseek(m_fd, offset, SEEK_SET) < 0)
            m_ok = false;
        m_position = offset;
    }

    uint32_t Append(const void *data, size_t size)
    {
        // The offset is taken before writing, so the result is where this block starts. Callers
        // store it directly in a location.
        const uint32_t rva = m_position;
        WriteAll(static_cast<const uint8_t *>(data), size, false);
        return rva;
    }

    // Copies memory of this process. Pages that vanished since the maps were
    // read (write() reports EFAULT instead of faulting) are stored as zeros,
    // so every location stays where the directory says it is.
    uint32_t AppendProcessMemory(uint64_t address, uint64_t size)
    {
        const uint32_t rva = m_position;
        // The address comes from the maps text, not from a live object, and is only handed to
        // write(); the kernel does the reading, so a bad page gives an error code instead of a
        // second fault.
        WriteAll(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address)), size, true);
        return rva;
    }

    uint32_t AppendZeros(size_t size)
    {
        const uint32_t rva = m_position;
        while (size > 0) {
            const size_t chunk = size < sizeof(Workspace::zeros) ? size : sizeof(Workspace::zeros);
            WriteAll(m_zeros, chunk, false);
            size -= chunk;
        }
        return rva;
    }

    void AlignTo(uint32_t alignment)
    {
        // With position 10 and alignment 4, over is 2 and two zeros bring the position to 12. A
        // position that is already aligned gets no padding.
        const uint32_t over = m_position % alignment;
        if (over)
            AppendZeros(alignment - over);
    }

private:
    void WriteAll(const uint8_t *data, size_t size, bool fromProcessMemory)
    {
        while (size > 0) {
            // After a failure nothing more is written, but the position still moves on by the full
            // size, so the offsets handed out later remain consistent and callers need no error
            // branches.
            if (!m_ok) {
                m_position += static_cast<uint32_t>(size);
                return;
            }
            size_t chunk = size;
            if (fromProcessMemory) { // page by page, so a hole costs one page
                // The first chunk runs only to the next page boundary and later ones are whole
                // pages. An address ending in 0xf80 gives 4096 - 3968 = 128 bytes first. Without
                // this split, one missing page could cost much more than its own bytes.
                const size_t toPageEnd = 4096 - reinterpret_cast<uintptr_t>(data) % 4096;
                chunk = size < toPageEnd ? size : toPageEnd;
            }
            const ssize_t written = ::write(m_fd, data, chunk);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && errno == EFAULT && fromProcessMemory) {
                // The nested call advances m_position itself, so here only data and size move on.
                // It passes false because the zeros are our own memory, where EFAULT would be a
                // real failure.
                WriteAll(m_zeros, chunk, false);
            } else if (written <= 0) {
                m_ok = false;
                // Loops back with size unchanged, so that the check at the top counts the rest of
                // the block into the position.
                continue;
            } else {
                chunk = static_cast<size_t>(written);
                // write() may take less than was asked. Only the accepted part is counted, and the
                // loop goes on with the remainder.
                m_position += static_cast<uint32_t>(chunk);
            }
            data += chunk;
            size -= chunk;
        }
    }

    int m_fd;
    const uint8_t *m_zeros;
    uint32_t m_position = 0;
    bool m_ok = true;
};

// ---- /proc/self/maps --------------------------------------------------------

bool ReadWholeFile(const char *path, char *buffer, size_t capacity, size_t &size)
{
    size = 0;
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // Files under /proc report no useful size and hand out their text in pieces, so this reads
    // until end of file or until the buffer is full. A read error in the middle keeps what has
    // arrived so far.
    while (size < capacity) {
        const ssize_t got = ::read(fd, buffer + size, capacity - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += static_cast<size_t>(got);
    }
    ::close(fd);
    // A maps text that fills the buffer is cut at its last whole line.
    if (size == capacity)
        while (size > 0 && buffer[size - 1] != '\n')
            --size;
    return true;
}

// Reads hex digits up to the first other character or end and leaves p there, so the caller can
// check the separator. Returns false when there was no digit at all; "7f00-" gives 0x7f00 with p
// at the dash.
bool ParseHex(const char *&p, const char *end, uint64_t &value)
{
    value = 0;
    const char *const first = p;
    while (p < end) {
        const char c = *p;
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        value = value * 16 + digit;
        ++p;
    }
    return p != first;
}

// Moves past one field and the blanks after it, to the start of the next field or to end.
void SkipField(const char *&p, const char *end)
{
    while (p < end && *p != ' ')
        ++p;
    while (p < end && *p == ' ')
        ++p;
}

// One line: "start-end perms offset dev inode   [path]".
bool ParseMapsLine(const char *line, const char *end, const char *text, Mapping &mapping)
{
    const char *p = line;
    if (!ParseHex(p, end, mapping.start) || p >= end || *p != '-')
        return false;
    ++p;
    if (!ParseHex(p, end, mapping.end) || p >= end || *p != ' ')
        return false;
    ++p;
    if (end - p < 4)
        return false;
    mapping.readable = p[0] == 'r';
    mapping.writable = p[1] == 'w';
    mapping.executable = p[2] == 'x';
    SkipField(p, end);
    if (!ParseHex(p, end, mapping.offset))
        return false;
    while (p < end && *p == ' ')
        ++p;
    SkipField(p, end); // device
    SkipField(p, end); // inode, then the padding before the path
    // The path is everything up to the end of the line, so blanks inside it survive. On a line
    // without a path p has reached end, which gives the length 0 that marks an anonymous mapping.
    mapping.nameOffset = static_cast<uint32_t>(p - text);
    mapping.nameLength = static_cast<uint32_t>(end - p);
    // An empty or reversed range is refused here, so code that uses a mapping can rely on end -
    // start being positive.
    return mapping.end > mapping.start;
}

// Turns the text into the mappings table and keeps the kernel's order, which ascends by address.
// RangeReadable(), CollectModules() and AddStackRegion() depend on that order. A line that does
// not parse is skipped.
void ParseMaps(Workspace &ws)
{
    ws.mappingCount = 0;
    const char *p = ws.mapsText;
    const char *const end = ws.mapsText + ws.mapsTextSize;
    while (p < end && ws.mappingCount < kMaxMappings) {
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', end - p));
        if (!lineEnd)
            lineEnd = end;
        Mapping mapping{};
        if (ParseMapsLine(p, lineEnd, ws.mapsText, mapping))
            ws.mappings[ws.mappingCount++] = mapping;
        p = lineEnd + 1;
    }
}

const char *MappingName(const Workspace &ws, const Mapping &mapping)
{
    return ws.mapsText + mapping.nameOffset;
}

bool SameName(const Workspace &ws, const Mapping &a, const Mapping &b)
{
    // The lengths are compared first, which both bounds memcmp and keeps a path from matching a
    // longer one that begins with it.
    return a.nameLength == b.nameLength &&
           std::memcmp(MappingName(ws, a), MappingName(ws, b), a.nameLength) == 0;
}

// True when [address, address + size) lies in readable mappings only, so
// reading it cannot fault (unless another thread unmaps it meanwhile).
bool RangeReadable(const Workspace &ws, uint64_t address, uint64_t size)
{
    // A range that wraps past the top of the address space is refused, since the walk below could
    // not handle it.
    uint64_t end = address + size;
    if (end < address)
        return false;
    for (size_t i = 0; i < ws.mappingCount; ++i) {
        const Mapping &m = ws.mappings[i];
        if (m.end <= address)
            continue;
        // As the mappings ascend, the first one that ends beyond address must also contain it;
        // otherwise there is a hole.
        if (m.start > address || !m.readable)
            return false;
        // Carries on in the next mapping. For [0x1000, 0x3000) over 0x1000-0x2000 and
        // 0x2000-0x4000, address moves to 0x2000 and then to 0x4000, which covers the end.
        address = m.end;
        if (address >= end)
            return true;
    }
    return false;
}

// ---- modules ----------------------------------------------------------------

void ReadBuildIdFromNotes(const Workspace &ws, ModuleInfo &module, uint64_t address, uint64_t size,
                          uint64_t alignment)
{
    // The address and size come from the image's own program headers, which the crash may have
    // damaged. They must be of modest size, lie inside the module and be readable before anything
    // is dereferenced.
    if (size > (64u << 10) || address < module.base || address + size > module.end ||
        !RangeReadable(ws, address, size))
        return;
    // The mask works for powers of two only; the caller passes 4 or 8. With 4, a length of 5
    // becomes 8.
    auto alignUp = [alignment](uint64_t v) { return (v + alignment - 1) & ~(alignment - 1); };
    uint64_t p = address;
    const uint64_t end = address + size;
    while (p + sizeof(Elf64_Nhdr) <= end) {
        const auto *note = reinterpret_cast<const Elf64_Nhdr *>(static_cast<uintptr_t>(p));
        const uint64_t nameAt = p + sizeof(Elf64_Nhdr);
        const uint64_t descAt = nameAt + alignUp(note->n_namesz);
        // Both sizes are 32-bit values added to 64-bit addresses, so the sums cannot wrap in user
        // space. This test must come before the name and the descriptor are read.
        if (descAt > end || descAt + note->n_descsz > end)
            return;
        // The name size of 4 includes the terminating zero, and so does the comparison.
        if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
            std::memcmp(reinterpret_cast<const void *>(static_cast<uintptr_t>(nameAt)), "GNU", 4) == 0) {
            // A longer id is cut to the size of the array instead of being dropped.
            module.buildIdSize = note->n_descsz < kMaxBuildIdSize ? note->n_descsz : kMaxBuildIdSize;
            std::memcpy(module.buildId, reinterpret_cast<const void *>(static_cast<uintptr_t>(descAt)),
                        module.buildIdSize);
            return;
        }
        p = descAt + alignUp(note->n_descsz);
    }
}

// The GNU build id from the loaded image: ELF header and program headers at
// the module's base, then its PT_NOTE segments.
void ReadBuildId(const Workspace &ws, ModuleInfo &module)
{
    // Every early return below leaves the size at 0, which means "no build id". Module slots are
    // filled in place, so it has to be reset here.
    module.buildIdSize = 0;
    const uint64_t base = module.base;
    if (!RangeReadable(ws, base, sizeof(Elf64_Ehdr)))
        return;
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(static_cast<uintptr_t>(base));
    // The magic bytes alone do not prove the header intact, so the entry size and count are
    // checked too, before they are used to compute the size of the table.
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
        header->e_phentsize != sizeof(Elf64_Phdr) || header->e_phnum == 0 || header->e_phnum > 512)
        return;
    const uint64_t headersAt = base + header->e_phoff;
    const uint64_t headersSize = uint64_t(header->e_phnum) * sizeof(Elf64_Phdr);
    // The offset is compared with the module's length, so a damaged e_phoff cannot point the table
    // beyond the module or make headersAt wrap.
    if (header->e_phoff > module.end - base || !RangeReadable(ws, headersAt, headersSize))
        return;
    const auto *segments = reinterpret_cast<const Elf64_Phdr *>(static_cast<uintptr_t>(headersAt));

    // The base maps file offset 0, which belongs to the first loadable segment.
    const uint64_t pageMask = ~(g_prepared.pageSize - 1);
    uint64_t bias = 0;
    bool haveBias = false;
    for (unsigned i = 0; i < header->e_phnum && !haveBias; ++i) {
        if (segments[i].p_type == PT_LOAD) {
            // The bias is what must be added to a link-time address to get the run-time one. A
            // first segment linked at 0x400000 with offset 0 and loaded there gives 0; one linked
            // at 0 gives base itself. Rounding to pages matches how the kernel maps segments.
            bias = base - ((segments[i].p_vaddr & pageMask) - (segments[i].p_offset & pageMask));
            haveBias = true;
        }
    }
    if (!haveBias)
        return;
    // Goes through the PT_NOTE segments until one yields an id, since a file may have several and
    // the build id need not be in the first.
    for (unsigned i = 0; i < header->e_phnum && module.buildIdSize == 0; ++i) {
        if (segments[i].p_type == PT_NOTE)
            ReadBuildIdFromNotes(ws, module, bias + segments[i].p_vaddr, segments[i].p_memsz,
                                 segments[i].p_align == 8 ? 8 : 4);
    }
}

// A module is a file mapped from offset 0 together with the mappings of the
// same file that follow it, provided one of them is executable (this leaves
// out fonts, locale archives and other mapped data files).
void CollectModules(Workspace &ws)
{
    ws.moduleCount = 0;
    for (size_t i = 0; i < ws.mappingCount && ws.moduleCount < kMaxModules; ++i) {
        const Mapping &first = ws.mappings[i];
        // Names such as [stack] or [vdso] do not start with a slash and are left out, as are
        // anonymous mappings.
        if (first.offset != 0 || first.nameLength == 0 || MappingName(ws, first)[0] != '/')
            continue;
        size_t last = i;
        bool executable = first.executable;
        // Another mapping of the same file at offset 0 ends the group, because it starts a second
        // copy, which gets its own module. A typical library with read-only, code, constant and
        // writable parts becomes one group of four.
        while (last + 1 < ws.mappingCount && SameName(ws, first, ws.mappings[last + 1]) &&
               ws.mappings[last + 1].offset != 0) {
            ++last;
            executable = executable || ws.mappings[last].executable;
        }
        if (!executable)
            continue;
        ModuleInfo &module = ws.modules[ws.moduleCount++];
        module.base = first.start;
        module.end = ws.mappings[last].end;
        module.firstMapping = static_cast<uint32_t>(i);
        module.lastMapping = static_cast<uint32_t>(last);
        module.nameRva = 0;
        module.cvRecord = {};
        ReadBuildId(ws, module);
        // Continues after the group. A group skipped as not executable needs no such jump, since
        // its other mappings have a non-zero offset and are passed over anyway.
        i = last;
    }

    // The main executable goes first, as debuggers expect.
    for (size_t m = 1; m < ws.moduleCount; ++m) {
        // The search starts at 1 because an executable already in slot 0 needs no move. If its
        // path could not be read, the stored length is 0, nothing matches and the address order
        // stays.
        const Mapping &first = ws.mappings[ws.modules[m].firstMapping];
        if (first.nameLength == g_prepared.executablePathLength &&
            std::memcmp(MappingName(ws, first), g_prepared.executablePath, first.nameLength) == 0) {
            ModuleInfo executable;
            std::memcpy(&executable, &ws.modules[m], sizeof(ModuleInfo));
            // Rotates instead of swapping, so the other modules keep their order: A, B, X with X
            // at index 2 becomes X, A, B. The ranges overlap, hence memmove.
            std::memmove(&ws.modules[1], &ws.modules[0], m * sizeof(ModuleInfo));
            std::memcpy(&ws.modules[0], &executable, sizeof(ModuleInfo));
            break;
        }
    }
}

// ---- memory -------------------------------------------------------------------

bool Overlaps(const MemoryRegion &region, uint64_t start, uint64_t size)
{
    // Both ranges are half-open, so regions that merely touch do not overlap.
    return start < region.start + region.size && region.start < start + size;
}

// The crashing thread's stack from just below its stack pointer upwards. If
// the pointer is in no readable mapping (a stack overflow into the guard
// page), the nearest readable mapping above it is taken.
void AddStackRegion(Workspace &ws, uint64_t stackPointer)
{
    // The red zone can hold live locals of a leaf function, so the copy starts 128 bytes lower: a
    // pointer of 0x7ffc1080 gives 0x7ffc1000. The test keeps a tiny, corrupt pointer from wrapping
    // below zero.
    const uint64_t want = stackPointer > kRedZone ? stackPointer - kRedZone : 0;
    for (size_t i = 0; i < ws.mappingCount; ++i) {
        const Mapping &m = ws.mappings[i];
        if (!m.readable || m.end <= want)
            continue;
        const uint64_t start = want > m.start ? want : m.start;
        // A mapping more than 1 MiB above the wanted address is unlikely to be this stack, so no
        // region is added and the thread record stays without one.
        if (start - want > (1u << 20))
            return;
        uint64_t size = m.end - start;
        // The cut drops the high end. The frames nearest the crash sit at the low addresses and
        // are kept.
        if (size > kStackCopyLimit)
            size = kStackCopyLimit;
        // Must be the first region added: WriteMinidump() treats regions[0] as the stack when the
        // count is 1 right after this call.
        ws.regions[ws.regionCount++] = {start, size, 0};
        return;
    }
}

// The modules' writable data (.data, .bss and the like), as a dump with data
// segments carries them, so that a debugger can show global variables.
void AddDataRegions(Workspace &ws)
{
    uint64_t total = 0;
    auto add = [&ws, &total](const Mapping &m) {
        uint64_t size = m.end - m.start;
        // A large mapping is cut to its first 8 MiB, not skipped.
        if (size > kDataRegionLimit)
            size = kDataRegionLimit;
        // A mapping that would break the total is left out, but a smaller one later may still fit.
        // The main executable is first in the module list, so its globals get the first claim on
        // the budget.
        if (total + size > kDataTotalLimit || ws.regionCount >= kMaxMemoryRegions)
            return;
        // The crashing stack is already in the list, so a data mapping that overlaps it is skipped
        // whole rather than stored twice.
        for (size_t r = 0; r < ws.regionCount; ++r)
            if (Overlaps(ws.regions[r], m.start, size))
                return;
        // Our own working memory may sit right after a module; it is no data.
        const MemoryRegion workspace = {reinterpret_cast<uintptr_t>(&ws), sizeof(Workspace), 0};
        if (Overlaps(workspace, m.start, size))
            return;
        ws.regions[ws.regionCount++] = {m.start, size, 0};
        total += size;
    };
    for (size_t i = 0; i < ws.moduleCount; ++i) {
        const ModuleInfo &module = ws.modules[i];
        for (uint32_t k = module.firstMapping; k <= module.lastMapping; ++k) {
            const Mapping &m = ws.mappings[k];
            if (m.readable && m.writable)
                add(m);
        }
        // Zero-initialised data continues in an anonymous mapping right after.
        const uint32_t next = module.lastMapping + 1;
        // Only an unnamed mapping that starts exactly at the module's end counts as the rest of
        // its .bss; a gap or a name means it belongs to something else.
        if (next < ws.mappingCount) {
            const Mapping &m = ws.mappings[next];
            if (m.nameLength == 0 && m.start == module.end && m.readable && m.writable)
                add(m);
        }
    }
}

// ---- strings ------------------------------------------------------------------

// UTF-8 to UTF-16; malformed bytes become U+FFFD. Returns the unit count.
size_t Utf8ToUtf16(const char *text, size_t length, uint16_t *out, size_t capacity)
{
    size_t count = 0;
    size_t i = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    while (i < length && count < capacity) {
        uint32_t cp = s[i];
        size_t extra = 0;
        // The lead byte tells how many continuation bytes follow. 0xc0, 0xc1 and everything from
        // 0xf5 up cannot begin valid UTF-8, and a lone continuation byte has no lead, so they all
        // reach the replacement branch.
        if (cp >= 0xf0 && cp < 0xf5) {
            cp &= 0x07;
            extra = 3;
        } else if (cp >= 0xe0 && cp < 0xf0) {
            cp &= 0x0f;
            extra = 2;
        } else if (cp >= 0xc2 && cp < 0xe0) {
            cp &= 0x1f;
            extra = 1;
        } else if (cp >= 0x80) {
            cp = 0xfffd;
        }
        ++i;
        for (size_t k = 0; k < extra; ++k, ++i) {
            // The offending byte is not consumed, so it is decoded afresh as the start of the next
            // character and a broken sequence cannot swallow valid text after it.
            if (i >= length || (s[i] & 0xc0) != 0x80) {
                cp = 0xfffd;
                break;
            }
            // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac, the
            // euro sign.
            cp = (cp << 6) | (s[i] & 0x3f);
        }
        if (cp >= 0x10000) {
            // Stops rather than storing half of a surrogate pair.
            if (count + 2 > capacity)
                break;
            // U+1F600 becomes 0xf600 here; its upper bits give 0xd83d and its lower ten bits give
            // 0xde00.
            cp -= 0x10000;
            out[count++] = static_cast<uint16_t>(0xd800 + (cp >> 10));
            out[count++] = static_cast<uint16_t>(0xdc00 + (cp & 0x3ff));
        } else {
            out[count++] = static_cast<uint16_t>(cp);
        }
    }
    return count;
}

// A minidump string: byte length, UTF-16 text, a terminating zero unit.
uint32_t AppendString(DumpFile &file, Workspace &ws, const char *text, size_t length)
{
    // Strings vary in length, so each one is aligned for its 32-bit length field. The rva returned
    // is that of the length, not of the text.
    file.AlignTo(4);
    const size_t units = Utf8ToUtf16(text, length, ws.utf16, kMaxPathUtf16);
    ws.utf16[units] = 0;
    // Leaves out the terminating zero, although that is written: "abc" stores a length of 6
    // followed by 8 bytes.
    const uint32_t byteLength = static_cast<uint32_t>(units * 2);
    const uint32_t rva = file.Append(&byteLength, sizeof(byteLength));
    file.Append(ws.utf16, (units + 1) * 2);
    return rva;
}

// ---- the thread context ----------------------------------------------------------

void ConvertContext(const ucontext_t *uc, md::ContextAmd64 &out)
{
    // Clears fields that are not set below, so they go into the file as zeros and not as
    // leftovers.
    std::memset(&out, 0, sizeof(out));
#if defined(__x86_64__)
    const greg_t *r = uc->uc_mcontext.gregs;
    out.contextFlags = md::kContextControl | md::kContextInteger | md::kContextSegments;
    // The kernel packs three 16-bit selectors into this one slot: cs lowest, then gs, then fs.
    const uint64_t csgsfs = static_cast<uint64_t>(r[REG_CSGSFS]);
    out.cs = static_cast<uint16_t>(csgsfs & 0xffff);
    out.gs = static_cast<uint16_t>((csgsfs >> 16) & 0xffff);
    out.fs = static_cast<uint16_t>((csgsfs >> 32) & 0xffff);
    out.eflags = static_cast<uint32_t>(r[REG_EFL]);
    out.rax = static_cast<uint64_t>(r[REG_RAX]);
    out.rcx = static_cast<uint64_t>(r[REG_RCX]);
    out.rdx = static_cast<uint64_t>(r[REG_RDX]);
    out.rbx = static_cast<uint64_t>(r[REG_RBX]);
    out.rsp = static_cast<uint64_t>(r[REG_RSP]);
    out.rbp = static_cast<uint64_t>(r[REG_RBP]);
    out.rsi = static_cast<uint64_t>(r[REG_RSI]);
    out.rdi = static_cast<uint64_t>(r[REG_RDI]);
    out.r8 = static_cast<uint64_t>(r[REG_R8]);
    out.r9 = static_cast<uint64_t>(r[REG_R9]);
    out.r10 = static_cast<uint64_t>(r[REG_R10]);
    out.r11 = static_cast<uint64_t>(r[REG_R11]);
    out.r12 = static_cast<uint64_t>(r[REG_R12]);
    out.r13 = static_cast<uint64_t>(r[REG_R13]);
    out.r14 = static_cast<uint64_t>(r[REG_R14]);
    out.r15 = static_cast<uint64_t>(r[REG_R15]);
    out.rip = static_cast<uint64_t>(r[REG_RIP]);
    // The flag is set only when there is a floating-point state to copy, so a reader does not take
    // the zeroed area for real register contents.
    if (uc->uc_mcontext.fpregs) {
        static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof(out.fxsave), "FXSAVE image size");
        std::memcpy(out.fxsave, uc->uc_mcontext.fpregs, sizeof(out.fxsave));
        out.mxCsr = uc->uc_mcontext.fpregs->mxcsr;
        out.contextFlags |= md::kContextFloatingPoint;
    }
#else
    (void)uc;
#endif
}

// ---- preparation ------------------------------------------------------------------

uint32_t ParseDecimal(const char *&p)
{
    // Stops at the first character that is not a digit and gives 0 if there is none. The release
    // "6.8.0-45-generic" yields 6, 8 and 0 over three calls, the caller stepping over the dots.
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10 + static_cast<uint32_t>(*p++ - '0');
    return value;
}

// The buffer must already hold a terminated string. Text that does not fit is cut, and one byte is
// kept for the terminating zero.
void AppendCString(char *buffer, size_t capacity, const char *text)
{
    size_t used = std::strlen(buffer);
    while (*text && used + 1 < capacity)
        buffer[used++] = *text++;
    buffer[used] = '\0';
}

} // namespace

bool PrepareMinidumpWriter()
{
    // A repeated call keeps the existing workspace and reports success.
    if (g_prepared.workspace)
        return true;
    // MAP_NORESERVE keeps this multi-megabyte block from counting as committed memory in a process
    // that may never crash. A static array or the heap is not used, and the stack would be far too
    // small.
    void *memory = ::mmap(nullptr, sizeof(Workspace), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return false;

    // readlink() adds no terminating zero, so one byte is held back for it. On failure the path is
    // empty and the modules simply keep their order.
    const ssize_t length =
        ::readlink("/proc/self/exe", g_prepared.executablePath, sizeof(g_prepared.executablePath) - 1);
    g_prepared.executablePathLength = length > 0 ? static_cast<size_t>(length) : 0;
    g_prepared.executablePath[g_prepared.executablePathLength] = '\0';

    // If this fails the description stays empty and the version numbers 0; that is no reason to go
    // without dumps.
    struct utsname names;
    if (::uname(&names) == 0) {
        char *description = g_prepared.systemDescription;
        const size_t capacity = sizeof(g_prepared.systemDescription);
        description[0] = '\0';
        AppendCString(description, capacity, names.sysname);
        AppendCString(description, capacity, " ");
        AppendCString(description, capacity, names.release);
        AppendCString(description, capacity, " ");
        AppendCString(description, capacity, names.version);
        AppendCString(description, capacity, " ");
        AppendCString(description, capacity, names.machine);
        const char *p = names.release;
        g_prepared.kernelMajor = ParseDecimal(p);
        if (*p == '.')
            ++p;
        g_prepared.kernelMinor = ParseDecimal(p);
        if (*p == '.')
            ++p;
        g_prepared.kernelPatch = ParseDecimal(p);
    }
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Clamped to 1..255 because the field is a single byte; a failed query counts as one
    // processor.
    g_prepared.processorCount = static_cast<uint8_t>(processors > 255 ? 255 : processors > 0 ? processors : 1);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    g_prepared.pageSize = pageSize > 0 ? static_cast<uint64_t>(pageSize) : 4096;

    // Set last, since WriteMinidump() takes a non-null workspace as the sign that everything else
    // here is filled in.
    g_prepared.workspace = static_cast<Workspace *>(memory);
    return true;
}

// Must run on the crashing thread, whose id it records, with the context the signal handler
// received. Returns false if preparation did not succeed, if there is no context, or if a write or
// seek failed. The caller owns fd and closes it.
bool WriteMinidump(int fd, int signalNumber, const siginfo_t *info, const ucontext_t *context)
{
    Workspace *const wsp = g_prepared.workspace;
    if (!wsp || !context)
        return false;
    Workspace &ws = *wsp;
    std::memset(ws.zeros, 0, sizeof(ws.zeros));
    // The mapping and module counts are reset by the functions that fill them. Regions are added
    // by two functions, so their count is reset here.
    ws.regionCount = 0;

    const pid_t pid = ::getpid();
    const uint32_t threadId = static_cast<uint32_t>(::syscall(SYS_gettid));

    // Without the maps text there are no modules or memory regions, but the registers and the
    // signal are still recorded.
    if (!ReadWholeFile("/proc/self/maps", ws.mapsText, kMapsTextCapacity, ws.mapsTextSize))
        ws.mapsTextSize = 0;
    // Each step uses the result of the one before: modules need the mappings, the stack region
    // needs the converted stack pointer, and the data regions need the modules and the stack
    // region already in place.
    ParseMaps(ws);
    CollectModules(ws);
    ConvertContext(context, ws.context);
    AddStackRegion(ws, ws.context.rsp);
    // Taken before the data regions are added; afterwards the count no longer tells whether
    // regions[0] is the stack.
    const bool haveStack = ws.regionCount == 1;
    AddDataRegions(ws);

    DumpFile file(fd, ws.zeros);
    const uint32_t directoryRva = sizeof(md::Header);
    // Leaves room for the header and directory, whose contents are known only when all streams
    // have been placed.
    file.SeekTo(directoryRva + kStreamCount * sizeof(md::Directory));

    // Bulk data first; the tables that point into it follow.
    file.AlignTo(16);
    const md::LocationDescriptor contextLocation = {sizeof(ws.context),
                                                    file.Append(&ws.context, sizeof(ws.context))};
    // Records the rva of every region, so the thread record and the memory list can later point to
    // the same bytes without storing the stack twice.
    for (size_t r = 0; r < ws.regionCount; ++r) {
        file.AlignTo(16);
        ws.regions[r].rva = file.AppendProcessMemory(ws.regions[r].start, ws.regions[r].size);
    }
    for (size_t m = 0; m < ws.moduleCount; ++m) {
        ModuleInfo &module = ws.modules[m];
        const Mapping &first = ws.mappings[module.firstMapping];
        module.nameRva = AppendString(file, ws, MappingName(ws, first), first.nameLength);
        // The record is a 4-byte signature followed directly by the id, so a 20-byte id gives a
        // dataSize of 24. A module without an id keeps the zeroed location from CollectModules().
        if (module.buildIdSize > 0) {
            file.AlignTo(4);
            const uint32_t signature = md::kCvSignatureElfBuildId;
            module.cvRecord.rva = file.Append(&signature, sizeof(signature));
            file.Append(module.buildId, module.buildIdSize);
            module.cvRecord.dataSize = static_cast<uint32_t>(sizeof(signature) + module.buildIdSize);
        }
    }
    const uint32_t descriptionRva = AppendString(file, ws, g_prepared.systemDescription,
                                                 std::strlen(g_prepared.systemDescription));

    md::Directory directory[kStreamCount] = {};

    directory[kSlotLinuxMaps].streamType = md::kLinuxMapsStream;
    // In this braced list and those below, Append() both writes the data and supplies the rva. Any
    // alignment must therefore be done before the statement.
    directory[kSlotLinuxMaps].location = {static_cast<uint32_t>(ws.mapsTextSize),
                                          file.Append(ws.mapsText, ws.mapsTextSize)};

    file.AlignTo(8);
    md::SystemInfo system = {};
    system.processorArchitecture = md::kProcessorArchitectureAmd64;
    system.numberOfProcessors = g_prepared.processorCount;
    system.majorVersion = g_prepared.kernelMajor;
    system.minorVersion = g_prepared.kernelMinor;
    system.buildNumber = g_prepared.kernelPatch;
    system.platformId = md::kPlatformLinux;
    system.csdVersionRva = descriptionRva;
    directory[kSlotSystemInfo].streamType = md::kSystemInfoStream;
    directory[kSlotSystemInfo].location = {sizeof(system), file.Append(&system, sizeof(system))};

    // Only the faulting thread: the others keep running while we write and
    // their registers cannot be read from here.
    md::Thread thread = {};
    thread.threadId = threadId;
    thread.threadContext = contextLocation;
    if (haveStack)
        thread.stack = {ws.regions[0].start,
                        {static_cast<uint32_t>(ws.regions[0].size), ws.regions[0].rva}};
    const uint32_t threadCount = 1;
    // The list is a count with its records right behind it. The location starts at the count but
    // its size covers both, so nothing, padding included, may be written between the two appends.
    // The module and memory lists work the same way.
    directory[kSlotThreadList].streamType = md::kThreadListStream;
    directory[kSlotThreadList].location = {sizeof(threadCount) + sizeof(thread),
                                           file.Append(&threadCount, sizeof(threadCount))};
    file.Append(&thread, sizeof(thread));

    file.AlignTo(8);
    md::ExceptionStream exception = {};
    exception.threadId = threadId;
    // The signal number takes the place of a Windows exception code, and si_code goes into the
    // flags.
    exception.exceptionRecord.exceptionCode = static_cast<uint32_t>(signalNumber);
    if (info) {
        exception.exceptionRecord.exceptionFlags = static_cast<uint32_t>(info->si_code);
        // si_addr is meaningful only for faults raised by the kernel.
        if (info->si_code > 0)
            exception.exceptionRecord.exceptionAddress =
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(info->si_addr));
    }
    // The thread record and the exception share one stored copy of the registers.
    exception.threadContext = contextLocation;
    directory[kSlotException].streamType = md::kExceptionStream;
    directory[kSlotException].location = {sizeof(exception), file.Append(&exception, sizeof(exception))};

    const uint32_t moduleCount = static_cast<uint32_t>(ws.moduleCount);
    directory[kSlotModuleList].streamType = md::kModuleListStream;
    directory[kSlotModuleList].location = {
        static_cast<uint32_t>(sizeof(moduleCount) + ws.moduleCount * sizeof(md::Module)),
        file.Append(&moduleCount, sizeof(moduleCount))};
    // Must append exactly as many records as the count above, because the size in the directory
    // was computed from it.
    for (size_t m = 0; m < ws.moduleCount; ++m) {
        const ModuleInfo &module = ws.modules[m];
        md::Module record = {};
        record.baseOfImage = module.base;
        record.sizeOfImage = static_cast<uint32_t>(module.end - module.base);
        record.moduleNameRva = module.nameRva;
        record.cvRecord = module.cvRecord;
        file.Append(&record, sizeof(record));
    }

    file.AlignTo(8);
    const uint32_t regionCount = static_cast<uint32_t>(ws.regionCount);
    directory[kSlotMemoryList].streamType = md::kMemoryListStream;
    directory[kSlotMemoryList].location = {
        static_cast<uint32_t>(sizeof(regionCount) + ws.regionCount * sizeof(md::MemoryDescriptor)),
        file.Append(&regionCount, sizeof(regionCount))};
    for (size_t r = 0; r < ws.regionCount; ++r) {
        const md::MemoryDescriptor descriptor = {
            ws.regions[r].start, {static_cast<uint32_t>(ws.regions[r].size), ws.regions[r].rva}};
        file.Append(&descriptor, sizeof(descriptor));
    }

    md::MiscInfo misc = {};
    misc.sizeOfInfo = sizeof(misc);
    // Marks the process id as the one valid field; the other fields stay zero.
    misc.flags1 = md::kMiscInfoProcessId;
    misc.processId = static_cast<uint32_t>(pid);
    directory[kSlotMiscInfo].streamType = md::kMiscInfoStream;
    directory[kSlotMiscInfo].location = {sizeof(misc), file.Append(&misc, sizeof(misc))};

    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    md::Header header = {};
    header.signature = md::kSignature;
    header.version = md::kVersion;
    header.numberOfStreams = kStreamCount;
    header.streamDirectoryRva = directoryRva;
    header.timeDateStamp = static_cast<uint32_t>(now.tv_sec);
    header.flags = 1; // with data segments
    // Going back now means that a dump cut short keeps an empty gap where the signature belongs.
    // After an earlier write error these appends write nothing either, so a failed dump does not
    // get a valid header.
    file.SeekTo(0);
    file.Append(&header, sizeof(header));
    // Directly follows the header, which is where directoryRva points.
    file.Append(directory, sizeof(directory));
    return file.ok();
}

} // namespace crashdump
} // namespace velmor

// On-disk structures of the minidump format (the debug-help library's crash
// dump, as Linux crash reporters write it too). Little-endian, packed to the
// layout debuggers read; only what our Linux writer emits.
#pragma once

#include <cstdint>

namespace velmor {
namespace minidump {

// Stored little-endian, the value puts the bytes 4d 44 4d 50 at the start of the file, which read
// "MDMP" in a hex view.
constexpr uint32_t kSignature = 0x504d444d; // "MDMP"
constexpr uint32_t kVersion = 0xa793;

// A reader finds a stream by this number in its Directory entry, so the values are part of the
// file format and must not be renumbered.
enum StreamType : uint32_t {
    kThreadListStream = 3,
    kModuleListStream = 4,
    kMemoryListStream = 5,
    kExceptionStream = 6,
    kSystemInfoStream = 7,
    kMiscInfoStream = 15,
    kLinuxMapsStream = 0x47670009,
};

#pragma pack(push, 1)

// Locates dataSize bytes at rva, which in a minidump is an offset from the start of the file, not
// a memory address. Both are 32 bits wide, so whatever is referred to must start below 4 GiB.
struct LocationDescriptor {
    uint32_t dataSize;
    uint32_t rva;
};

// Sits at offset 0. streamDirectoryRva leads to numberOfStreams consecutive Directory entries:
// seven streams need 7 * 12 = 84 bytes there.
struct Header {
    uint32_t signature;
    uint32_t version;
    uint32_t numberOfStreams;
    uint32_t streamDirectoryRva;
    uint32_t checkSum;
    uint32_t timeDateStamp;
    uint64_t flags;
};

struct Directory {
    uint32_t streamType;
    LocationDescriptor location;
};

// Pairs an address in the crashed process with the place of its bytes in the file, so a debugger
// can answer reads of that address.
struct MemoryDescriptor {
    uint64_t startOfMemoryRange;
    LocationDescriptor memory;
};

// The registers are not stored inline: threadContext points to a separate ContextAmd64 of 1232
// bytes.
struct Thread {
    uint32_t threadId;
    uint32_t suspendCount;
    uint32_t priorityClass;
    uint32_t priority;
    uint64_t teb;
    MemoryDescriptor stack;
    LocationDescriptor threadContext;
};

constexpr uint32_t kProcessorArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;

// csdVersionRva is a bare file offset without a size, because the string it leads to carries its
// own length.
struct SystemInfo {
    uint16_t processorArchitecture;
    uint16_t processorLevel;
    uint16_t processorRevision;
    uint8_t numberOfProcessors;
    uint8_t productType;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    uint32_t csdVersionRva;
    uint16_t suiteMask;
    uint16_t reserved2;
    uint32_t cpuVendorId[3];
    uint32_t cpuVersionInformation;
    uint32_t cpuFeatureInformation;
    uint32_t cpuAmdExtendedFeatures;
};

constexpr int kMaxExceptionParameters = 15;

// The file always holds all 15 slots of exceptionInformation, making the record 152 bytes;
// numberParameters tells how many of them count.
struct ExceptionRecord {
    uint32_t exceptionCode;
    uint32_t exceptionFlags;
    uint64_t exceptionRecord;
    uint64_t exceptionAddress;
    uint32_t numberParameters;
    uint32_t unusedAlignment;
    uint64_t exceptionInformation[kMaxExceptionParameters];
};

// The alignment field is spelled out because packing to 1 leaves no automatic padding; it keeps
// exceptionRecord at offset 8.
struct ExceptionStream {
    uint32_t threadId;
    uint32_t alignment;
    ExceptionRecord exceptionRecord;
    LocationDescriptor threadContext;
};

struct FixedFileInfo {
    uint32_t signature;
    uint32_t strucVersion;
    uint32_t fileVersionHi;
    uint32_t fileVersionLo;
    uint32_t productVersionHi;
    uint32_t productVersionLo;
    uint32_t fileFlagsMask;
    uint32_t fileFlags;
    uint32_t fileOs;
    uint32_t fileType;
    uint32_t fileSubtype;
    uint32_t fileDateHi;
    uint32_t fileDateLo;
};

// Packing matters here: reserved0 lies at offset 92, and natural alignment would move it to 96 and
// grow the record from 108 to 112 bytes, shifting every later entry of the module list.
struct Module {
    uint64_t baseOfImage;
    uint32_t sizeOfImage;
    uint32_t checkSum;
    uint32_t timeDateStamp;
    uint32_t moduleNameRva;
    FixedFileInfo versionInfo;
    LocationDescriptor cvRecord;
    LocationDescriptor miscRecord;
    uint64_t reserved0;
    uint64_t reserved1;
};

// CodeView record of an ELF module: this signature, then the GNU build id.
constexpr uint32_t kCvSignatureElfBuildId = 0x4270454c; // 'BpEL'

// flags1 says which of the fields after it are valid, so a field left unset must not have its flag
// raised.
struct MiscInfo {
    uint32_t sizeOfInfo;
    uint32_t flags1;
    uint32_t processId;
    uint32_t processCreateTime;
    uint32_t processUserTime;
    uint32_t processKernelTime;
};
constexpr uint32_t kMiscInfoProcessId = 0x1;

// The AMD64 thread context (the Windows CONTEXT record).
constexpr uint32_t kContextAmd64 = 0x00100000;
// Each group repeats the architecture bit, so they combine by OR: all four give 0x0010000f. Raise
// only the groups whose registers were really filled in.
constexpr uint32_t kContextControl = kContextAmd64 | 0x1;
constexpr uint32_t kContextInteger = kContextAmd64 | 0x2;
constexpr uint32_t kContextSegments = kContextAmd64 | 0x4;
constexpr uint32_t kContextFloatingPoint = kContextAmd64 | 0x8;

// Field order is the contract. The general registers run rax, rcx, rdx, rbx and so on, unlike the
// order in a Linux ucontext_t, so copy them one by one and never as a block. fxsave begins at
// offset 256.
struct ContextAmd64 {
    uint64_t p1Home, p2Home, p3Home, p4Home, p5Home, p6Home;
    uint32_t contextFlags;
    uint32_t mxCsr;
    uint16_t cs, ds, es, fs, gs, ss;
    uint32_t eflags;
    uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rip;
    uint8_t fxsave[512]; // FXSAVE image of the x87/SSE state
    uint8_t vectorRegister[26 * 16];
    uint64_t vectorControl;
    uint64_t debugControl;
    uint64_t lastBranchToRip;
    uint64_t lastBranchFromRip;
    uint64_t lastExceptionToRip;
    uint64_t lastExceptionFromRip;
};

#pragma pack(pop)

// These catch a lost field or unwanted padding at compile time, but not two fields of equal size
// that were swapped.
static_assert(sizeof(Header) == 32, "minidump header layout");
static_assert(sizeof(Directory) == 12, "minidump directory layout");
static_assert(sizeof(MemoryDescriptor) == 16, "minidump memory descriptor layout");
static_assert(sizeof(Thread) == 48, "minidump thread layout");
static_assert(sizeof(SystemInfo) == 56, "minidump system info layout");
static_assert(sizeof(ExceptionStream) == 168, "minidump exception stream layout");
static_assert(sizeof(Module) == 108, "minidump module layout");
static_assert(sizeof(MiscInfo) == 24, "minidump misc info layout");
static_assert(sizeof(ContextAmd64) == 1232, "AMD64 context layout");

} // namespace minidump
} // namespace velmor

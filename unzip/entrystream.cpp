/*
 * Delivers the uncompressed bytes of a directory's current entry in pieces of the caller's size.
 * OpenEntryData checks the local header and hangs an EntryStream on the directory; ReadEntryData
 * then refills the input block by block, decrypts it in place, copies or inflates it and adds the
 * output to a running CRC. Once the declared size is reached, the end of the deflate data and the
 * CRC are checked before the end is reported. Position, keys and inflater state live in the stream
 * between calls, so an entry is read front to back, and CloseEntryData releases it.
 */
#include "entrystream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velmor {
namespace unzip {

namespace {

// Traditional PKWARE encryption (APPNOTE 6.1): three keys driven by CRC-32.
std::uint32_t crcStep(std::uint32_t crc, unsigned char byte)
{
    // zlib's table is used directly because the cipher needs the bare table step, without the
    // inversions that crc32() makes before and after.
    static const z_crc_t *table = get_crc_table();
    return (crc >> 8) ^ static_cast<std::uint32_t>(table[(crc ^ byte) & 0xFF]);
}

void updateKeys(std::uint32_t keys[3], unsigned char byte)
{
    // The order matters: the second key takes the new low byte of the first, and the third the new
    // top byte of the second. The arithmetic wraps at 32 bits.
    keys[0] = crcStep(keys[0], byte);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = crcStep(keys[2], static_cast<unsigned char>(keys[1] >> 24));
}

unsigned char keyStreamByte(const std::uint32_t keys[3])
{
    // Kept to 16 bits, so the product below fits in 32.
    const std::uint32_t temp = (keys[2] | 2) & 0xFFFF;
    return static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
}

void decrypt(std::uint32_t keys[3], unsigned char *data, std::uint32_t length)
{
    for (std::uint32_t i = 0; i < length; ++i) {
        data[i] = static_cast<unsigned char>(data[i] ^ keyStreamByte(keys));
        // The keys advance with the decrypted byte, so each byte has to pass through here exactly
        // once and in archive order.
        updateKeys(keys, data[i]);
    }
}

// Reads the next block of compressed bytes: 1 when input arrived, 0 when
// none remain, or a negative code.
int fillInput(ZipDirectory &directory, EntryStream &stream)
{
    // Callers come here only with inputAvailable at 0, because the new block overwrites
    // readBuffer.
    if (stream.remainingCompressed == 0)
        return 0;
    // Never reads past the entry's own compressed bytes, even when less than a block is left.
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockSize, stream.remainingCompressed));
    if (!directory.source.read(stream.prefixLength + stream.rawPosition,
                               stream.readBuffer.get(), count))
        return ZE_IO_ERROR;
    // The position moves only after a successful read.
    stream.rawPosition += count;
    stream.remainingCompressed -= count;
    if (stream.encrypted)
        decrypt(stream.keys, stream.readBuffer.get(), count);
    stream.input = stream.readBuffer.get();
    stream.inputAvailable = count;
    return 1;
}

// An entry that declares no compressed bytes has no deflate end marker to look for.
bool hasCompressedBytes(const EntryStream &stream)
{
    return stream.compressedSize != 0;
}

// Once the declared size has been delivered the deflate stream must end
// there: more output means the entry runs past its size, no end marker
// means its data is cut short.
int checkDeflateEnd(ZipDirectory &directory, EntryStream &stream)
{
    // Room for a single surplus byte: if inflate fills it, the data is longer than declared.
    unsigned char extra;
    for (;;) {
        if (stream.inputAvailable == 0) {
            // A result of 0 is no error yet: inflate may still hold the end marker in bits it has
            // already taken in. If not, it makes no progress and returns Z_BUF_ERROR.
            const int filled = fillInput(directory, stream);
            if (filled < 0)
                return filled;
        }
        z_stream &z = stream.inflater;
        z.next_in = const_cast<Bytef *>(stream.input);
        z.avail_in = stream.inputAvailable;
        z.next_out = &extra;
        z.avail_out = 1;
        const int code = inflate(&z, Z_SYNC_FLUSH);
        stream.input = z.next_in;
        stream.inputAvailable = z.avail_in;
        // Tested before the end marker, since one call can produce a byte and reach the end
        // together.
        if (z.avail_out == 0)
            return ZE_BAD_ARCHIVE;
        if (code == Z_STREAM_END)
            return ZE_OK;
        if (code != Z_OK)
            return code == Z_BUF_ERROR ? ZE_BAD_ARCHIVE : code;
    }
}

int finishEntry(ZipDirectory &directory, EntryStream &stream, bool streamEnded)
{
    // Skipped when inflate has already reported the end along with the last bytes.
    if (stream.method == 8 && !streamEnded && hasCompressedBytes(stream)) {
        const int code = checkDeflateEnd(directory, stream);
        if (code != ZE_OK)
            return code;
    }
    if (stream.crc != stream.expectedCrc)
        return ZE_CRC_ERROR;
    // Set only when the checks have passed; later reads then report the end without repeating
    // them.
    stream.finished = true;
    return ZE_OK;
}

} // namespace

int OpenEntryData(ZipDirectory &directory, const char *password)
{
    if (!directory.currentValid)
        return ZE_BAD_PARAMETER;
    // Only one entry is open per directory. From here until the new stream is handed over, a
    // failure leaves none open.
    CloseEntryData(directory);
    LocalHeaderInfo local;
    if (CheckLocalHeader(directory, &local) != ZE_OK)
        return ZE_BAD_ARCHIVE;

    std::unique_ptr<EntryStream> stream(new (std::nothrow) EntryStream);
    if (!stream)
        return ZE_NO_MEMORY;
    stream->readBuffer.reset(new (std::nothrow) unsigned char[kBlockSize]);
    if (!stream->readBuffer)
        return ZE_NO_MEMORY;

    const DirectoryHeader &header = directory.current;
    stream->compressedSize = header.compressedSize;
    stream->remainingCompressed = header.compressedSize;
    stream->remainingUncompressed = header.uncompressedSize;
    stream->rawPosition = local.dataOffset;
    stream->method = header.method;
    stream->prefixLength = directory.prefixLength;
    stream->extraOffset = local.extraOffset;
    stream->extraLength = local.extraLength;
    stream->expectedCrc = header.crc;
    stream->crc = crc32(0L, Z_NULL, 0);

    // zlib wants the allocator and input fields set before inflateInit2; Z_NULL picks its own
    // allocator. A failure here does not fail the open: the first read returns ZE_NO_MEMORY.
    if (header.method == 8) {
        stream->inflater.zalloc = Z_NULL;
        stream->inflater.zfree = Z_NULL;
        stream->inflater.opaque = Z_NULL;
        stream->inflater.next_in = Z_NULL;
        stream->inflater.avail_in = 0;
        // Raw deflate with a 32 KiB window: zip entries carry no zlib header.
        if (inflateInit2(&stream->inflater, -MAX_WBITS) == Z_OK)
            stream->inflaterReady = true;
        else
            stream->inflaterFailed = true;
    }

    if ((header.flags & kFlagEncrypted) != 0) {
        stream->encrypted = true;
        stream->headerBytesToSkip = 12;
        // With a data descriptor the CRC was not yet known when the encryption header was written,
        // so the high byte of the DOS time stands in: 0x60 for 0x5A216000.
        stream->checkByte = (header.flags & kFlagDataDescriptor) != 0
                                ? static_cast<unsigned char>(header.dosDateTime >> 8)
                                : static_cast<unsigned char>(header.crc >> 24);
        // The format's fixed starting keys, which the password then stirs byte by byte. Without a
        // password they stay as they are.
        stream->keys[0] = 0x12345678u;
        stream->keys[1] = 0x23456789u;
        stream->keys[2] = 0x34567890u;
        if (password != nullptr) {
            for (const char *p = password; *p != 0; ++p)
                updateKeys(stream->keys, static_cast<unsigned char>(*p));
        }
    }
    // Moves the pointer, not the struct: zlib's state refers back to the address of its z_stream.
    // No return lies between inflateInit2 and this line, so CloseEntryData can always free that
    // state.
    directory.stream = std::move(stream);
    return ZE_OK;
}

int ReadEntryData(ZipDirectory &directory, unsigned char *buffer, std::uint32_t length,
                  bool *endOfEntry)
{
    *endOfEntry = false;
    if (!directory.stream)
        return ZE_BAD_PARAMETER;
    EntryStream &stream = *directory.stream;
    if (stream.inflaterFailed)
        return ZE_NO_MEMORY;
    if (stream.finished) {
        *endOfEntry = true;
        return 0;
    }

    // The encryption header comes first in the compressed bytes; its last
    // byte tells whether the password is right.
    while (stream.headerBytesToSkip > 0) {
        // The 12 bytes count towards the compressed size, so an entry that runs out of input here
        // is damaged. Bytes left in the block afterwards are the start of the data.
        if (stream.inputAvailable == 0) {
            const int filled = fillInput(directory, stream);
            if (filled < 0)
                return filled;
            if (filled == 0)
                return ZE_BAD_ARCHIVE;
        }
        const std::uint32_t take = std::min(stream.headerBytesToSkip, stream.inputAvailable);
        const unsigned char last = stream.input[take - 1];
        stream.input += take;
        stream.inputAvailable -= take;
        stream.headerBytesToSkip -= take;
        if (stream.headerBytesToSkip == 0 && last != stream.checkByte)
            return ZE_BAD_PASSWORD;
    }

    // Reached by an empty entry, whose checks run here on the first read.
    if (stream.remainingUncompressed == 0) {
        const int code = finishEntry(directory, stream, false);
        if (code != ZE_OK)
            return code;
        *endOfEntry = true;
        return 0;
    }
    // Comes after the steps above, so a read of length 0 still checks the password and finishes an
    // empty entry.
    if (length == 0)
        return 0;
    // The count is returned as an int.
    const auto wanted = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({length, stream.remainingUncompressed, std::uint64_t{1} << 30}));

    std::uint32_t delivered = 0;
    while (delivered < wanted) {
        // Running out of input is left to the branches below: stored data fails, while inflate may
        // still have output pending.
        if (stream.inputAvailable == 0) {
            const int filled = fillInput(directory, stream);
            if (filled < 0)
                return filled;
        }
        std::uint32_t produced = 0;
        bool streamEnded = false;
        if (stream.method == 0) {
            if (stream.inputAvailable == 0)
                return ZE_BAD_ARCHIVE; // stored data ends before its size
            produced = std::min(wanted - delivered, stream.inputAvailable);
            std::memcpy(buffer + delivered, stream.input, produced);
            stream.input += produced;
            stream.inputAvailable -= produced;
        } else {
            z_stream &z = stream.inflater;
            z.next_in = const_cast<Bytef *>(stream.input);
            z.avail_in = stream.inputAvailable;
            z.next_out = buffer + delivered;
            z.avail_out = wanted - delivered;
            const int code = inflate(&z, Z_SYNC_FLUSH);
            // Can be 0 when inflate took input without giving output; the loop then goes round
            // again.
            produced = (wanted - delivered) - z.avail_out;
            stream.input = z.next_in;
            stream.inputAvailable = z.avail_in;
            if (code == Z_STREAM_END) {
                // Compared before the remainder is reduced: with 100 bytes still due, an end
                // marker after 60 is an error and one after 100 is the proper end.
                if (produced < stream.remainingUncompressed)
                    return ZE_BAD_ARCHIVE; // deflate data ends before its size
                streamEnded = true;
            } else if (code == Z_BUF_ERROR) {
                return ZE_BAD_ARCHIVE;     // no progress: the input ran out
            } else if (code != Z_OK) {
                // A positive zlib code must not get out, as the caller would take it for a byte
                // count.
                return code < 0 ? code : ZE_BAD_ARCHIVE;
            }
        }
        stream.crc = crc32(stream.crc, buffer + delivered, produced);
        stream.remainingUncompressed -= produced;
        delivered += produced;
        // The end is reported together with the last bytes: a 10-byte entry read into 100 bytes
        // returns 10 with endOfEntry set. If a check fails, its code replaces the count although
        // the buffer has been written.
        if (stream.remainingUncompressed == 0) {
            const int code = finishEntry(directory, stream, streamEnded);
            if (code != ZE_OK)
                return code;
            *endOfEntry = true;
            return static_cast<int>(delivered);
        }
    }
    return static_cast<int>(delivered);
}

void CloseEntryData(ZipDirectory &directory)
{
    // OpenEntryData and UnzipClose call this without knowing whether an entry is open.
    if (!directory.stream)
        return;
    // inflateEnd belongs only to a successful inflateInit2.
    if (directory.stream->inflaterReady)
        inflateEnd(&directory.stream->inflater);
    directory.stream.reset();
}

} // namespace unzip
} // namespace velmor

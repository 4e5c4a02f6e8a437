/*
 * Holds the reading machinery both binary decoders build on. Every read passes through Failed
 * first, so once the input errs or Refuse is called, later reads return false without touching the
 * input. bytes_read_ counts every byte actually consumed, and it bounds how many name bytes
 * references may copy. The names_ table maps each id to the definition met first. Run drives one
 * document: it sends StartDocument, calls the subclass's ReadElement (which uses EnterElement and
 * LeaveElement for depth), then sends EndDocument.
 */
#include "core/file/xml_reader_core.h"

#include <utility>

#include "core/common/text_conversion.h"
#include "core/file/xml_node.h"
#include "core/file/xml_reader_interface.h"
#include "core/include/file/file.h"

namespace {

// Long runs are read in pieces of this size.
constexpr std::uint32_t kPieceSize = 65536;
// Example: after 1000 bytes read, references may copy up to 64000 + 1048576 name bytes before the
// document is refused.
constexpr std::uint64_t kNameCopyFactor = 64;          // name bytes copied per byte read
constexpr std::uint64_t kNameCopySlack = 1024 * 1024;  // and this many besides

}  // namespace

xml_reader_core::xml_reader_core(i_file& input, xml_reader_interface& sink)
    : input_(input), sink_(sink) {}

xml_reader_core::~xml_reader_core() { names_.clear(); }

bool xml_reader_core::Run() {
    sink_.StartDocument();
    // The result is not used; Run answers from Failed alone, so a newer-form document whose first
    // name id is 0 gives true with no element.
    ReadElement();
    sink_.EndDocument();
    return !Failed();
}

bool xml_reader_core::Failed() const { return refused_ || input_.failed(); }

void xml_reader_core::Refuse() { refused_ = true; }

bool xml_reader_core::EnterElement() {
    // Checked before counting: the 256th nested element is accepted, and the 257th refuses.
    if (depth_ >= kMaxXmlDepth) {
        Refuse();
        return false;
    }
    ++depth_;
    return true;
}

void xml_reader_core::LeaveElement() { --depth_; }

bool xml_reader_core::ReadByte(std::uint8_t& byte) {
    if (Failed()) return false;
    // Only bytes that really arrived are counted, which keeps the name-copy budget tied to the
    // document's length.
    if (!ReadExactly(input_, &byte, 1)) return false;
    ++bytes_read_;
    return true;
}

bool xml_reader_core::ReadVarint(std::uint32_t& value) {
    value = 0;
    for (unsigned shift = 0;; shift += 7) {
        std::uint8_t byte = 0;
        if (!ReadByte(byte)) return false;
        // The fifth group holds the top 4 bits and ends the value; anything
        // more would not fit.
        if (shift == 28 && byte > 0x0F) {
            Refuse();
            return false;
        }
        // Example: bytes 0x96 0x01 give 0x16 | (1 << 7) = 150. The check at shift 28 also rejects
        // a set continuation bit, so a value never takes more than five bytes.
        value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
}

bool xml_reader_core::ReadName(std::string& name, bool zero_ends_list) {
    std::uint32_t id = 0;
    if (!ReadVarint(id)) return false;
    // The terminator consumes no definition, and the caller sees false while Failed stays false.
    if (id == 0 && zero_ends_list) return false;
    const auto known = names_.find(id);
    if (known != names_.end()) {
        // Each reference copies its name: a few bytes must not be able to
        // make the tree grow by far more than the document is long.
        name_bytes_copied_ += known->second.size();
        // The check runs before the copy, and the refused reference is itself counted.
        if (name_bytes_copied_ > kNameCopyFactor * bytes_read_ + kNameCopySlack) {
            Refuse();
            return false;
        }
        name = known->second;
        return true;
    }
    std::uint32_t length = 0;
    if (!ReadVarint(length)) return false;
    // The length is checked before any bytes are read, so a huge declared length costs nothing.
    if (length > kMaxXmlNameLength) {
        Refuse();
        return false;
    }
    std::string defined;
    if (!ReadBytes(length, defined)) return false;
    // find just missed, so emplace inserts this id and answers the new entry. Definitions do not
    // count against the copy budget; only later references to them do.
    name = names_.emplace(id, std::move(defined)).first->second;
    return true;
}

bool xml_reader_core::ReadString(std::u16string& text) {
    std::uint32_t length = 0;
    return ReadVarint(length) && ReadUtf8(length, text);
}

bool xml_reader_core::ReadUtf8(std::uint32_t length, std::u16string& text) {
    std::string bytes;
    if (!ReadBytes(length, bytes)) return false;
    Common::Utf8ToUtf16(text, bytes.data(), bytes.size());
    return true;
}

bool xml_reader_core::ReadBytes(std::uint32_t length, std::string& bytes) {
    bytes.clear();
    if (Failed()) return false;
    while (bytes.size() < length) {
        const std::size_t offset = bytes.size();
        const std::size_t left = length - offset;
        // Example: a length of 150000 reads pieces of 65536, 65536 and 18928. A failed piece is
        // trimmed away again, leaving only the complete pieces.
        const std::size_t piece = left < kPieceSize ? left : kPieceSize;
        bytes.resize(offset + piece);
        if (!ReadExactly(input_, &bytes[offset], piece)) {
            bytes.resize(offset);
            return false;
        }
        bytes_read_ += piece;
    }
    return true;
}

bool xml_reader_core::ReadTextRun() {
    std::uint32_t header = 0;
    if (!ReadVarint(header)) return false;
    // The low bit picks the kind, and the rest is the length. Header 7 means 3 raw bytes, and
    // header 6 means 3 bytes of UTF-8 text.
    if ((header & 1) != 0) {
        std::string bytes;
        if (!ReadBytes(header >> 1, bytes)) return false;
        sink_.BinaryData(bytes);
    } else {
        std::u16string text;
        if (!ReadUtf8(header >> 1, text)) return false;
        sink_.Text(text);
    }
    return true;
}

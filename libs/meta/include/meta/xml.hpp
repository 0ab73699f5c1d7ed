// A small XML pull tokenizer over bytes with byte offsets. It checks only what the metadata
// readers need: tag syntax, comments, CDATA, processing instructions and '&' in text. End-tag
// names are not compared with start tags; callers that need that do it themselves.
#pragma once

#include <base/expected.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace vm::meta::xml {

enum class EventKind { Start, Empty, End, Text, CData, EntityRef, Comment, Decl, PI, DocType, Eof };

struct Event {
    EventKind kind = EventKind::Eof;
    // Start/Empty/End: the element name (end-tag names trimmed). EntityRef: the name between '&' and ';'.
    std::string_view name;
    // Start/Empty: the bytes after the name up to '>' or "/>" (the attributes). Text: raw text.
    // CData, Comment, PI, Decl, DocType: the content between the delimiters.
    std::string_view content;
    std::size_t begin = 0;  // offset of the event's first byte
    std::size_t end = 0;    // offset just past the event
};

class Reader {
  public:
    explicit Reader(std::string_view doc) : doc_(doc) {}
    // The next event, or the error text. After an error or Eof the reader stays where it is.
    base::expected<Event, std::string> next();
    std::size_t depth() const { return depth_; }
    std::size_t position() const { return pos_; }

  private:
    std::string_view doc_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
};

struct Attribute {
    std::string_view name;
    std::string_view value;  // raw, entity references not resolved
    bool malformed = false;  // a repeated name, a missing '=' or an unquoted value
};

// Walks the attributes of a start-tag body; calls f(const Attribute&) for each, malformed ones
// included (flagged), in document order.
template <class F>
void for_each_attribute(std::string_view body, F&& f);

}  // namespace vm::meta::xml

#include <meta/xml_attrs.inl>

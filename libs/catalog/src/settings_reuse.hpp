// Reading a develop settings object against one read just before. The settings texts of a library
// repeat most of one another: the steps of a photo's history differ from the step before in a
// slider or two, and an edited photo keeps the defaults of its kind in every section it left alone.
// The reader notes where each member of a settings object ends; the next object is read member by
// member, and a member whose bytes (separator, key and value) are those of the same member of the
// object before takes its value from there instead of being read again. Every other member is read
// as the record reader reads it.
//
// Results and errors are those of the record reader: a member's value depends on its bytes alone
// (and on the nesting levels left, which are never fewer than when the object before was read), a
// member is taken over only where its bytes end at a comma or a closing brace, and a key already
// met in the object is read again so that the duplicate is reported where it stands.
#pragma once

#include <catalog/model.hpp>
#include <cstddef>
#include <json/error.hpp>
#include <json/lexer.hpp>
#include <string_view>
#include <vector>

namespace vm::catalog::detail {

// A settings object read: its text (from its opening brace), its settings, the nesting levels the
// lexer had left at its start, and the end of each member, counted from the opening brace.
struct ReadSettings {
    struct Member {
        std::size_t end = 0;
        int field = -1;  // the record field of its key, -1 for a key the record does not have
    };
    std::string_view text;
    SettingsHandle settings;
    int depth = 0;
    std::vector<Member> members;
};

// Reads the settings object at the lexer's position into `out` (a default DevelopSettings),
// taking over the members of `before` (when given) whose bytes stand unchanged; notes the text's
// members in `members`. A value that is not an object is left to `plain(lexer, out)`, the record
// reader, and `members` is then left empty.
template <class Plain>
json::Status read_settings_against(json::Lexer& lx, DevelopSettings& out, const ReadSettings* before,
                                   std::vector<ReadSettings::Member>& members, const Plain& plain);

// The object form, after the caller has seen an object at the lexer's position.
json::Status read_settings_object(json::Lexer& lx, DevelopSettings& out, const ReadSettings* before,
                                  std::vector<ReadSettings::Member>& members);

template <class Plain>
json::Status read_settings_against(json::Lexer& lx, DevelopSettings& out, const ReadSettings* before,
                                   std::vector<ReadSettings::Member>& members, const Plain& plain) {
    members.clear();
    if (lx.peek() != json::Peek::Object) return plain(lx, out);
    return read_settings_object(lx, out, before, members);
}

}  // namespace vm::catalog::detail

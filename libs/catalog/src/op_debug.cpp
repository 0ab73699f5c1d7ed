// Debug texts of operations: "SetRating { id: PhotoId(42), rating: 3 }". Records nest in the same
// form, following their JSON schemas (members named by their JSON keys); smart-album rules in the
// filter's own debug text; develop settings appear as their compact JSON text.
#include <base/utf8.hpp>
#include <catalog/filter.hpp>
#include <catalog/op.hpp>
#include <cstdio>

#include "op_schema.hpp"

namespace vm::catalog {
namespace {

using json::detail::is_optional;
using json::detail::is_pair;
using json::detail::is_vector;
template <class T>
struct is_id : std::false_type {};
template <class Tag>
struct is_id<Id<Tag>> : std::true_type {};
template <class T>
struct is_owned : std::false_type {};
template <class T>
struct is_owned<Owned<T>> : std::true_type {};
template <class T>
struct is_owned<Shared<T>> : std::true_type {};

struct Debug {
    std::string out;

    // A quoted text; quotes, backslashes and control characters escaped, and in a text that is not
    // UTF-8 every byte above ASCII too, so that different texts never read alike.
    void text(std::string_view s) {
        const bool utf8 = base::is_utf8(s);
        out += '"';
        for (const char ch : s) {
            const auto b = static_cast<unsigned char>(ch);
            if (ch == '"' || ch == '\\') {
                out += '\\';
                out += ch;
            } else if (b < 0x20 || b == 0x7F || (!utf8 && b >= 0x80)) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", b);
                out += buf;
            } else {
                out += ch;
            }
        }
        out += '"';
    }

    template <class T>
    void list(const T& items) {
        out += '[';
        bool first = true;
        for (const auto& e : items) {
            if (!first) out += ", ";
            first = false;
            value(e);
        }
        out += ']';
    }

    template <class T>
    void record(std::string_view name, const T& r) {
        out += name;
        bool first = true;
        json::detail::for_each_field<T>([&](const auto& f) {
            out += first ? " { " : ", ";
            first = false;
            out += f.key;
            out += ": ";
            value(r.*(f.member));
        });
        if (!first) out += " }";
    }

    void op(const Op& o) {
        std::visit([&](const auto& k) { record(kOpNames[o.index()], k); }, o.kind);
    }

    template <class T>
    void value(const T& v) {
        if constexpr (std::is_same_v<T, Op>) {
            op(v);
        } else if constexpr (std::is_same_v<T, bool>) {
            out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
            char buf[json::kNumberBuffer];
            out.append(buf, json::format_f64(v, buf));
        } else if constexpr (std::is_same_v<T, float>) {
            char buf[json::kNumberBuffer];
            out.append(buf, json::format_f32(v, buf));
        } else if constexpr (std::is_integral_v<T>) {
            out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, SparseText>) {
            text(v);
        } else if constexpr (is_id<T>::value) {
            out += debug_text(v);
        } else if constexpr (std::is_same_v<T, Flag> || std::is_same_v<T, ColorLabel> ||
                             std::is_same_v<T, MediaKind> || std::is_same_v<T, CopyrightStatus>) {
            out += debug_name(v);
        } else if constexpr (is_optional<T>::value || is_out_of_line<T>::value) {
            if (!v) {
                out += "None";
                return;
            }
            out += "Some(";
            value(*v);
            out += ')';
        } else if constexpr (is_vector<T>::value) {
            list(v);
        } else if constexpr (is_pair<T>::value) {
            out += '(';
            value(v.first);
            out += ", ";
            value(v.second);
            out += ')';
        } else if constexpr (is_owned<T>::value) {
            value(*v);
        } else if constexpr (std::is_same_v<T, SettingsHandle>) {
            out += "DevelopSettings(";
            out += v ? json::to_compact(*v) : json::to_compact(DevelopSettings{});
            out += ')';
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const SmartFilter>>) {
            if (v)
                out += debug_text(*v);
            else
                out += "None";
        } else if constexpr (std::is_same_v<T, Source>) {
            std::visit(
                [&](const auto& alt) {
                    using A = std::decay_t<decltype(alt)>;
                    record(std::is_same_v<A, Source::File> ? "File" : "Demo", alt);
                },
                v.value);
        } else if constexpr (json::HasJsonSchema<T>) {
            record(json::schema_of<T>.name, v);
        } else {
            // Anything else with a JSON form (region kinds, embedded lens data) as its compact text.
            out += json::to_compact(v);
        }
    }
};

}  // namespace

std::string debug_text(const Op& op) {
    Debug d;
    d.op(op);
    return std::move(d.out);
}

}  // namespace vm::catalog

#pragma once
// Operations by what they name: the kinds whose record names exactly one photo.

#include <catalog/op.hpp>
#include <type_traits>

namespace vm::catalog {

template <class K>
constexpr bool kNamesOnePhoto =
    std::is_same_v<K, Op::RemovePhoto> || std::is_same_v<K, Op::SetRating> ||
    std::is_same_v<K, Op::SetFlag> || std::is_same_v<K, Op::SetLabel> || std::is_same_v<K, Op::SetDevelop> ||
    std::is_same_v<K, Op::SetMeta> || std::is_same_v<K, Op::SetDeleted> || std::is_same_v<K, Op::SetLocal> ||
    std::is_same_v<K, Op::SetVersions> || std::is_same_v<K, Op::SetHistory> ||
    std::is_same_v<K, Op::PushHistory> || std::is_same_v<K, Op::SetCaptured> ||
    std::is_same_v<K, Op::SetAnalysis> || std::is_same_v<K, Op::SetFile> || std::is_same_v<K, Op::Relink> ||
    std::is_same_v<K, Op::SetContent>;

}  // namespace vm::catalog

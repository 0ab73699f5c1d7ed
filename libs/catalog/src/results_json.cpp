// The schemas of the query results and their value-tree writers.
#include <catalog/results_json.hpp>
#include <json/schema.hpp>

namespace vm::catalog {
namespace {

// The children of a tree node: a list of the node's own record, named explicitly because a record's
// schema cannot name itself while it is being declared. Each call reaches the record's schema once
// it is complete.
template <class N>
struct ChildrenCodec {
    static constexpr auto list() { return json::List<json::Record<N>>{}; }
    void write(json::TokenWriter& w, const std::vector<N>& v) const { list().write(w, v); }
    json::Value to_value(const std::vector<N>& v) const { return list().to_value(v); }
    json::Status read(json::Lexer& lex, std::vector<N>& out) const { return list().read(lex, out); }
    json::Status read(json::Value& v, json::Road road, std::vector<N>& out) const {
        return list().read(v, road, out);
    }
    bool equal(const std::vector<N>& a, const std::vector<N>& b) const { return a == b; }
};

}  // namespace

constexpr auto json_schema(std::type_identity<DateGroup>) {
    using namespace json;
    using G = DateGroup;
    return record<G>("DateGroup", field<&G::year>("year"), field<&G::count>("count"),
                     field<&G::months>("months"), field<&G::days>("days"));
}

constexpr auto json_schema(std::type_identity<DateRun>) {
    using namespace json;
    using R = DateRun;
    return record<R>("DateRun", field<&R::key>("key"), field<&R::label>("label"), field<&R::start>("start"),
                     field<&R::count>("count"));
}

constexpr auto json_schema(std::type_identity<FolderNode>) {
    using namespace json;
    using N = FolderNode;
    return record<N>("FolderNode", field<&N::name>("name"), field<&N::path>("path"),
                     field<&N::count>("count"), field<&N::own>("own"), field<&N::volume>("volume"),
                     field<&N::selectable>("selectable"),
                     field<&N::children>("children", ChildrenCodec<N>{}));
}

constexpr auto json_schema(std::type_identity<KeywordNode>) {
    using namespace json;
    using N = KeywordNode;
    return record<N>("KeywordNode", field<&N::name>("name"), field<&N::path>("path"),
                     field<&N::count>("count"), field<&N::children>("children", ChildrenCodec<N>{}));
}

json::Value to_value(const std::vector<DateGroup>& groups) {
    return json::to_value(groups);
}
json::Value to_value(const std::vector<DateRun>& runs) {
    return json::to_value(runs);
}
json::Value to_value(const std::vector<FolderNode>& nodes) {
    return json::to_value(nodes);
}
json::Value to_value(const std::vector<KeywordNode>& nodes) {
    return json::to_value(nodes);
}

}  // namespace vm::catalog

// Smart-album rule evaluation, the per-thread current time, and the rule tables: problems and
// descriptions.
#include <gtest/gtest.h>

#include <catalog/rule_eval.hpp>
#include <catalog/rule_fields.hpp>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "query_fixture.hpp"

namespace vm::catalog {
namespace {

using testing::Edit;

// One rule (or a rule set) given as JSON text, a photo, and whether the photo passes.
struct RuleCase {
    const char* rule;
    Edit photo;
    bool passes;
};

RuleSet rule_set_of(const std::string& text) {
    json::Lexer lx(text);
    auto s = read_rule_set(lx);
    EXPECT_TRUE(s) << text << ": " << s.error().to_string();
    return s ? *s : RuleSet{};
}

class CatalogRuleEval : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::add(c_, testing::plain_album(1, {PhotoId{7}}));
        Filter any;
        testing::add(c_, testing::smart_album(2, any));
        c_.label_names[ColorLabel::Purple] = "Clients";
        rules::set_now("2024-05-17T12:00:00");
    }
    void TearDown() override { rules::set_now(std::nullopt); }

    void run(const std::vector<RuleCase>& cases) {
        for (const RuleCase& rc : cases) {
            SCOPED_TRACE(rc.rule);
            const std::string text = std::string(rc.rule).starts_with("{\"field\"") ||
                                             std::string(rc.rule).starts_with("{\"group\"")
                                         ? std::string(R"({"match":"all","rules":[)") + rc.rule + "]}"
                                         : std::string(rc.rule);
            const RuleSet set = rule_set_of(text);
            const Photo p = testing::photo(7, rc.photo);
            EXPECT_EQ(set.matches(p, c_), rc.passes);
            EXPECT_EQ(rules::PreparedRules(set, c_).matches(p), rc.passes);
        }
    }

    Catalog c_;
};

TEST_F(CatalogRuleEval, CombiningAndUnknownNames) {
    const Edit rated = [](Photo& p) { p.rating = 3; };
    run({
        {R"({"match":"any","rules":[]})", {}, false},
        {R"({"match":"all","rules":[]})", {}, true},
        {R"({"match":"none","rules":[]})", {}, true},
        {R"({"group":{"match":"any","rules":[]}})", {}, false},
        {R"({"field":"Rating","op":"is","value":3})", rated, false},
        {R"({"field":"Rating","op":"isNot","value":3})", rated, false},
        {R"({"match":"none","rules":[{"field":"rating","op":"is","value":3},{"field":"bogus","op":"is"}]})",
         rated, false},
        {R"({"match":"any","rules":[{"field":"bogus","op":"is"},{"field":"rating","op":"gte","value":3}]})",
         rated, true},
    });
}

TEST_F(CatalogRuleEval, Numbers) {
    const Edit iso = [](Photo& p) { p.meta.iso = 100; };
    const Edit f28 = [](Photo& p) { p.meta.aperture = 2.8F; };
    const Edit fifty = [](Photo& p) { p.meta.focal_mm = 50.0F; };
    const Edit sharp = [](Photo& p) { p.analysis = Analysis{0.5F, 0.0F, std::nullopt, false}; };
    run({
        {R"({"field":"rating","op":"isNot","value":"x"})", {}, false},
        {R"({"field":"iso","op":"isNot","value":100})", {}, true},
        {R"({"field":"iso","op":"is","value":100})", {}, false},
        {R"({"field":"iso","op":"gte","value":100})", {}, false},
        {R"({"field":"iso","op":"lt","value":100})", {}, false},
        {R"({"field":"iso","op":"between","value":[0,1000]})", {}, false},
        {R"({"field":"iso","op":"isNot","value":100})", iso, false},
        {R"({"field":"iso","op":"is","value":"100"})", iso, true},
        {R"({"field":"aperture","op":"is","value":"f/2.8"})", f28, true},
        {R"({"field":"aperture","op":"lte","value":2.8})", f28, true},
        {R"({"field":"aperture","op":"gte","value":2.8})", f28, false},
        {R"({"field":"aperture","op":"is","value":"f/f/2.8"})", f28, true},
        {R"({"field":"focalLength","op":"lte","value":"50mm"})", fifty, true},
        {R"({"field":"focalLength","op":"is","value":" 50 mm "})", fifty, true},
        {R"({"field":"focalLength","op":"is","value":"50 MM"})", fifty, false},
        {R"({"field":"focalLength","op":"is","value":"1/250"})", fifty, false},
        {R"({"field":"focalLength","op":"lt","value":"inf"})", fifty, true},
        {R"({"field":"focalLength","op":"gt","value":"-Infinity"})", fifty, true},
        {R"({"field":"megapixels","op":"between","value":[24,20]})", {}, true},
        {R"({"field":"megapixels","op":"between","value":[20]})", {}, false},
        {R"({"field":"megapixels","op":"between","value":[20,"x"]})", {}, false},
        {R"({"field":"megapixels","op":"between","value":["nan",24]})", {}, true},
        {R"({"field":"megapixels","op":"gt","value":23.9})", {}, true},
        {R"({"field":"rating","op":"zz","value":0})", {}, false},
        {R"({"field":"sharpness","op":"gte","value":0.5})", sharp, true},
        {R"({"field":"sharpness","op":"isNot","value":0.5})", {}, true},
    });
}

TEST_F(CatalogRuleEval, ChoicesAndYesNo) {
    const Edit rejected = [](Photo& p) { p.flag = Flag::Reject; };
    const Edit picked = [](Photo& p) { p.flag = Flag::Pick; };
    const Edit purple = [](Photo& p) { p.label = ColorLabel::Purple; };
    const Edit copyrighted = [](Photo& p) { p.meta.copyright_status = CopyrightStatus::Copyrighted; };
    const Edit deleted = [](Photo& p) { p.deleted = true; };
    const Edit grouped = [](Photo& p) { p.analysis = Analysis{0.1F, 0.0F, 3U, false}; };
    const Edit ungrouped = [](Photo& p) { p.analysis = Analysis{0.1F, 0.0F, std::nullopt, false}; };
    const Edit edited = [](Photo& p) {
        DevelopSettings s;
        s.light.exposure = 0.5;
        p.develop = make_settings(s);
    };
    run({
        {R"({"field":"flag","op":"is","value":"  Rejected "})", rejected, true},
        {R"({"field":"flag","op":"isNot","value":"pick"})", {}, true},
        {R"({"field":"flag","op":"isNot","value":"pick"})", rejected, true},
        {R"({"field":"flag","op":"isNot","value":"pick"})", picked, false},
        {R"({"field":"flag","op":"gt","value":"pick"})", picked, false},
        {R"({"field":"flag","op":"gt","value":"pick"})", {}, true},
        {R"({"field":"label","op":"is","value":"none"})", {}, true},
        {R"({"field":"label","op":"is","value":"CLIENTS"})", purple, true},
        {R"({"field":"label","op":"is","value":"Purple"})", purple, true},
        {R"({"field":"label","op":"is","value":"none"})", purple, false},
        {R"({"field":"kind","op":"is","value":"Image"})", {}, true},
        {R"({"field":"copyrightStatus","op":"is","value":"Copyrighted"})", copyrighted, true},
        {R"({"field":"copyrightStatus","op":"is","value":"owned"})", copyrighted, false},
        {R"({"field":"copyrightStatus","op":"isNot","value":"owned"})", copyrighted, true},
        {R"({"field":"album","op":"is","value":1})", {}, true},
        {R"({"field":"album","op":"is","value":1})", deleted, true},
        {R"({"field":"album","op":"is","value":"1.9"})", {}, true},
        {R"({"field":"album","op":"is","value":2})", {}, false},
        {R"({"field":"album","op":"isNot","value":2})", {}, true},
        {R"({"field":"album","op":"gte","value":1})", {}, false},
        {R"({"field":"album","op":"is","value":"x"})", {}, false},
        {R"({"field":"edited","op":"is","value":false})", {}, true},
        {R"({"field":"edited","op":"is","value":true})", edited, true},
        {R"({"field":"edited","op":"is","value":null})", edited, true},
        {R"({"field":"edited","op":"is","value":0})", edited, true},
        {R"({"field":"edited","op":"is","value":"false"})", edited, true},
        {R"({"field":"edited","op":"isNot","value":true})", edited, true},
        {R"({"field":"edited","op":"is"})", {}, false},
        {R"({"field":"bestOfGroup","op":"is","value":true})", ungrouped, true},
        {R"({"field":"bestOfGroup","op":"is","value":true})", grouped, false},
        {R"({"field":"bestOfGroup","op":"is","value":true})", {}, false},
        {R"({"field":"virtualCopy","op":"is","value":false})", {}, true},
        {R"({"field":"hasGps","op":"is","value":true})", {}, false},
    });
}

TEST_F(CatalogRuleEval, TextsPathsAndKeywords) {
    const Edit canon_italy = [](Photo& p) {
        p.meta.camera = "Canon EOS R5";
        p.meta.country = "Italy";
    };
    const Edit path = [](Photo& p) { p.source = Source::file("/home/ana/Photos/2024/a.jpg"); };
    const Edit birds = [](Photo& p) { p.meta.keywords = {"Animals|Birds"}; };
    const Edit state = [](Photo& p) { p.meta.state = "Tuscany"; };
    const Edit title = [](Photo& p) { p.meta.title = "  Sunset  "; };
    run({
        {R"({"field":"text","op":"contains","value":"Canon italy"})", canon_italy, true},
        {R"({"field":"text","op":"contains","value":"Canon spain"})", canon_italy, false},
        {R"({"field":"text","op":"contains","value":"tuscany"})", state, false},
        {R"({"field":"location","op":"contains","value":"tuscany"})", state, true},
        {R"({"field":"title","op":"contains","value":"   "})", {}, true},
        {R"({"field":"title","op":"notContains","value":""})", {}, true},
        {R"({"field":"title","op":"is","value":"SUNSET"})", title, true},
        {R"({"field":"title","op":"isEmpty"})", {}, true},
        {R"({"field":"title","op":"endsWith","value":"set"})", title, true},
        {R"({"field":"title","op":"gte","value":"a"})", title, false},
        {R"({"field":"filePath","op":"contains","value":"photos\\2024"})", path, true},
        {R"({"field":"filePath","op":"contains","value":""})", path, false},
        {R"({"field":"filePath","op":"notContains","value":""})", path, true},
        {R"({"field":"filePath","op":"startsWith","value":"/HOME/ana"})", path, true},
        {R"({"field":"filePath","op":"isEmpty"})", [](Photo& p) { p.source = Source::demo(1); }, true},
        {R"({"field":"keywords","op":"is","value":"Birds"})", birds, true},
        {R"({"field":"keywords","op":"is","value":"animals|birds"})", birds, true},
        {R"({"field":"keywords","op":"is","value":"bird"})", birds, false},
        {R"({"field":"keywords","op":"contains","value":"ani bir"})", birds, true},
        {R"({"field":"keywords","op":"isNot","value":"Birds"})", birds,
         true},  // a text test on the whole keyword
        {R"({"field":"keywords","op":"isNot","value":"Animals|Birds"})", birds, false},
        {R"({"field":"keywords","op":"gt","value":"a"})", birds, false},
        {R"({"field":"keywords","op":"notContains","value":"x"})", {}, true},
        {R"({"field":"keywords","op":"startsWith","value":"ani"})", {}, false},
        {R"({"field":"keywords","op":"isEmpty"})", {}, true},
    });
}

TEST_F(CatalogRuleEval, Dates) {
    const auto at = [](const char* t) { return Edit([t](Photo& p) { p.captured = t; }); };
    const auto imported = [](const char* t) { return Edit([t](Photo& p) { p.imported = t; }); };
    run({
        {R"({"field":"captureDate","op":"is","value":"2024"})", at("2024-05-17T10:00:00"), true},
        {R"({"field":"captureDate","op":"is","value":"2024"})", {}, false},
        {R"({"field":"captureDate","op":"isEmpty"})", {}, true},
        {R"({"field":"captureDate","op":"notInLast","value":1})", {}, true},
        {R"({"field":"captureDate","op":"after","value":"2024-05-17"})", at("2024-05-17T23:00:00"), false},
        {R"({"field":"captureDate","op":"after","value":"2024-05-17"})", at("2024-05-18T00:00:00"), true},
        {R"({"field":"captureDate","op":"before","value":"2024-05-17"})", at("2024-05-16T23:59:59"), true},
        {R"({"field":"captureDate","op":"before","value":"2024-05-17"})", at("2024-05-17T00:00:00"), false},
        {R"({"field":"captureDate","op":"between","value":["2024-01","2024-03"]})", at("2024-03-31T23:00:00"),
         true},
        {R"({"field":"captureDate","op":"between","value":["2024-01",""]})", at("2099-01-01T00:00:00"), true},
        {R"({"field":"captureDate","op":"between","value":[5,"2024-03"]})", at("1999-01-01T00:00:00"), true},
        {R"({"field":"captureDate","op":"between","value":["2024-03","2024-01"]})", at("2024-02-01T00:00:00"),
         false},
        {R"({"field":"captureDate","op":"between","value":["2024-03"]})", at("2024-03-01T00:00:00"), false},
        {R"({"field":"importDate","op":"inLast","value":{"n":1,"unit":"days"}})",
         imported("2024-05-16T12:00:00"), true},
        {R"({"field":"importDate","op":"inLast","value":{"n":1,"unit":"days"}})",
         imported("2024-05-16T11:59:59"), false},
        {R"({"field":"importDate","op":"notInLast","value":{"n":1,"unit":"days"}})",
         imported("2024-05-16T11:59:59"), true},
        {R"({"field":"importDate","op":"inLast","value":7})", imported("2024-05-10T12:00:00"), true},
        {R"({"field":"importDate","op":"inLast","value":7})", imported("2024-05-10T11:00:00"), false},
        {R"({"field":"importDate","op":"inLast","value":{"n":1,"unit":"fortnights"}})",
         imported("2024-05-16T12:00:00"), true},
        {R"({"field":"importDate","op":"inLast","value":{"unit":"days"}})", imported("2024-05-17T12:00:00"),
         false},
        {R"({"field":"importDate","op":"notInLast","value":{"unit":"days"}})",
         imported("2000-01-01T00:00:00"), false},
        {R"({"field":"importDate","op":"inLast","value":{"n":"2","unit":"weeks"}})",
         imported("2024-05-03T12:00:00"), true},
        {R"({"field":"importDate","op":"inLast","value":{"n":"2","unit":"weeks"}})",
         imported("2024-05-03T11:59:59"), false},
        {R"({"field":"importDate","op":"inLast","value":{"n":1,"unit":"hours"}})",
         imported("2024-05-17T11:00:00"), true},
        {R"({"field":"importDate","op":"inLast","value":-1})", imported("2024-05-17T12:00:00"), false},
        {R"({"field":"editDate","op":"isEmpty"})", [](Photo& p) { p.edited = ""; }, true},
    });
}

TEST_F(CatalogRuleEval, PinnedTextThatIsNoDate) {
    rules::set_now("soon");
    const Edit imported = [](Photo& p) { p.imported = "1900-01-01T00:00:00"; };
    run({
        {R"({"field":"importDate","op":"inLast","value":1})", imported, true},
        {R"({"field":"importDate","op":"notInLast","value":1})", imported, false},
        {R"({"field":"captureDate","op":"notInLast","value":1})", {}, true},
    });
}

// The pin is per thread: another thread reads the clock while this one keeps its text.
TEST_F(CatalogRuleEval, PinnedTimeIsPerThread) {
    EXPECT_EQ(rules::now(), "2024-05-17T12:00:00");
    std::optional<std::string> seen = "unset";
    bool other_passes = false;
    std::thread t([&] {
        seen = rules::now();
        const RuleSet set = rule_set_of(R"({"rules":[{"field":"importDate","op":"inLast","value":1}]})");
        other_passes =
            set.matches(testing::photo(7, [](Photo& p) { p.imported = "2024-05-17T00:00:00"; }), c_);
        rules::set_now("1999-01-01T00:00:00");
    });
    t.join();
    EXPECT_EQ(seen, std::nullopt);
    EXPECT_FALSE(other_passes);  // the clock of today is years past that import
    EXPECT_EQ(rules::now(), "2024-05-17T12:00:00");
}

TEST(CatalogRules, DependsOnNow) {
    const auto depends = [](const std::string& text) {
        json::Lexer lx(text);
        return read_rule_set(lx)->depends_on_now();
    };
    EXPECT_TRUE(depends(
        R"({"rules":[{"group":{"rules":[{"group":{"rules":[{"group":{"rules":[{"field":"x","op":"notInLast"}]}}]}}]}}]})"));
    EXPECT_TRUE(depends(R"({"rules":[{"field":"rating","op":"inLast","value":1}]})"));
    EXPECT_FALSE(depends(
        R"({"rules":[{"field":"captureDate","op":"before","value":"2024"},{"field":"captureDate","op":"after"},)"
        R"({"field":"captureDate","op":"is"}]})"));
}

TEST(CatalogRules, NumberReading) {
    const std::vector<std::pair<const char*, std::optional<double>>> cases = {
        {"3", 3.0},
        {"-1.5", -1.5},
        {R"("f/2.8")", 2.8},
        {R"(" 50 mm ")", 50.0},
        {R"("50 MM")", std::nullopt},
        {R"("1/250")", std::nullopt},
        {R"("+4")", 4.0},
        {R"("--4")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("1e3")", 1000.0},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {R"("INF")", HUGE_VAL},
        {R"("1e999")", HUGE_VAL},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(rules::number(*json::parse(text)), want);
    }
    EXPECT_TRUE(std::isnan(*rules::number(json::Value("NaN"))));
    EXPECT_EQ(rules::value_text(*json::parse(R"("  MiXed ")")), "mixed");
    EXPECT_EQ(rules::value_text(*json::parse(R"({"B":true})")), R"({"b":true})");
    EXPECT_EQ(rules::value_text(json::Value()), "");
    EXPECT_TRUE(rules::text_op("contains", "  Canon EOS ", "eos canon"));
    EXPECT_FALSE(rules::text_op("nope", "a", "a"));
    EXPECT_TRUE(rules::date_op("between", "2024-03-31", *json::parse(R"(["2024-01","2024-03"])")));
    EXPECT_TRUE(rules::date_op("isEmpty", "", json::Value()));
}

TEST(CatalogRules, Problems) {
    const auto problems = [](const std::string& text) {
        json::Lexer lx(text);
        return read_rule_set(lx)->problems();
    };
    using List = std::vector<std::string>;
    EXPECT_EQ(problems(R"({"rules":[{"field":"Rating","op":"is"}]})"), List{"unknown field `Rating`"});
    EXPECT_EQ(problems(R"({"rules":[{"field":"keywords","op":"isNot","value":"x"}]})"),
              List{"`keywords` has no operator `isNot`"});
    EXPECT_EQ(problems(R"({"rules":[{"field":"edited","op":"isNot"}]})"),
              List{"`edited` has no operator `isNot`"});
    EXPECT_EQ(problems(R"({"rules":[{"field":"flag","op":"is","value":"maybe"}]})"), List{});
    EXPECT_EQ(problems(R"({"rules":[{"field":"a","op":"is"},{"group":{"rules":[{"group":{"rules":[)"
                       R"({"field":"captureDate","op":"isNot"}]}}]}},{"field":"b","op":"x"}]})"),
              (List{"unknown field `a`", "`captureDate` has no operator `isNot`", "unknown field `b`"}));
    EXPECT_EQ(problems("{}"), List{});
}

TEST(CatalogRules, Descriptions) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"match":"none"})", "none of: "},
        {R"({"match":"any"})", ""},
        {R"({"rules":[{"field":"bogus","op":"zz","value":1}]})", "bogus zz 1"},
        {R"({"rules":[{"field":"label","op":"is","value":"Red"}]})", "color label is Red"},
        {R"({"rules":[{"field":"rating","op":"gte","value":3}]})", "rating is \u2265 3"},
        {R"({"rules":[{"field":"captureDate","op":"inLast","value":{"n":2,"unit":"weeks"}}]})",
         "capture date is in the last 2 weeks"},
        {R"({"rules":[{"field":"captureDate","op":"inLast","value":{"n":"2","unit":7}}]})",
         "capture date is in the last \"2\" days"},
        {R"({"rules":[{"field":"keywords","op":"isEmpty"}]})", "keywords are empty"},
        {R"({"rules":[{"field":"iso","op":"between","value":[100,400]}]})",
         "iso speed is between 100 \u2013 400"},
        {R"({"rules":[{"field":"flag","op":"is","value":" pick "}]})", "pick flag is  pick"},
        {R"({"rules":[{"field":"keywords","op":"isNot","value":"x"}]})", "keywords isNot x"},
        {R"({"rules":[{"field":"edited","op":"is","value":true}]})", "has edits is true"},
        {R"({"match":"any","rules":[{"field":"rating","op":"is","value":5},{"group":{"rules":[)"
         R"({"field":"flag","op":"is","value":"pick"},{"field":"kind","op":"is","value":"raw"}]}}]})",
         "rating is 5 or (pick flag is pick and file type is raw)"},
        {R"({"match":"none","rules":[{"field":"rating","op":"is","value":1},{"field":"rating","op":"is","value":2}]})",
         "none of: rating is 1 nor rating is 2"},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        json::Lexer lx(text);
        EXPECT_EQ(read_rule_set(lx)->describe(), want);
    }
}

TEST(CatalogRules, FieldTable) {
    EXPECT_EQ(rules::field_table().size(), 30U);
    ASSERT_TRUE(rules::field_kind("flag"));
    EXPECT_EQ(rules::field_kind("flag")->tag, FieldKind::Tag::Choice);
    EXPECT_EQ(std::vector<std::string_view>(rules::field_kind("flag")->options.begin(),
                                            rules::field_kind("flag")->options.end()),
              (std::vector<std::string_view>{"pick", "reject", "none"}));
    EXPECT_EQ(rules::field_kind("album")->tag, FieldKind::Tag::Number);
    EXPECT_FALSE(rules::field_kind("Flag"));
    EXPECT_EQ(rules::operators(FieldKind::Tag::Keywords).size(), 6U);
    EXPECT_EQ(rules::operators(FieldKind::Tag::Date)[6].label, "is unknown");
}

}  // namespace
}  // namespace vm::catalog

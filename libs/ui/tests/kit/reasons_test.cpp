#include <gtest/gtest.h>

#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/kit/reasons.hpp>

namespace vm::ui::kit::reasons_test {
namespace {

struct LanguageScope {
    Locale saved = i18n::language();
    explicit LanguageScope(Locale l) { i18n::set_language(l); }
    ~LanguageScope() { i18n::set_language(saved); }
};

// Every reason format the window words has its French, with as many fields.
TEST(Reasons, EveryFormatHasItsFrenchWithItsFields) {
    const auto fields = [](std::string_view text) {
        std::size_t n = 0;
        for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2))
            ++n;
        return n;
    };
    for (const std::string_view format : i18n::reason_formats()) {
        const std::string_view french = i18n::french().find(format);
        EXPECT_NE(french.data(), format.data()) << format << " has no French";
        EXPECT_EQ(fields(french), fields(format)) << format;
    }
}

TEST(Reasons, AreWordedWholeByFormatAndByPartInFrenchAndLeftAsWrittenInEnglish) {
    struct Row {
        const char* english;
        const char* french;
    };
    const Row rows[] = {
        // a fixed reason, and one written in a format whose field is a reason
        {"Premature end of JPEG file", "fin prématurée du fichier JPEG"},
        {"malformed Jpeg data: Premature end of JPEG file",
         "données Jpeg malformées : fin prématurée du fichier JPEG"},
        // a file's name before its reason keeps its own colons; the files of a list each get theirs
        {"can't reload /a: b/x.jpg: malformed Jpeg data: truncated: the image data doesn't end with an "
         "end-of-image marker",
         "impossible de recharger /a: b/x.jpg: données Jpeg malformées : tronquées : les données de l'image "
         "ne se "
         "terminent pas par un marqueur de fin d'image"},
        {"can't reload /x.jpg: unrecognised image format; /y.png: image too large: 70000×2",
         "impossible de recharger /x.jpg: format d'image non reconnu; /y.png: image trop grande : 70000×2"},
        {"software adapter (llvmpipe (LLVM 15.0.6, 256 bits)) skipped: the CPU pipeline is faster",
         "adaptateur logiciel (llvmpipe (LLVM 15.0.6, 256 bits)) écarté : le rendu par le processeur est "
         "plus "
         "rapide"},
        {"the file ends before its picture data: 1200 of 4000 rows",
         "le fichier s'arrête avant la fin de ses données d'image : 1200 lignes sur 4000"},
        // an unknown detail stays as written inside a known format; an unknown reason stays whole
        {"malformed Png data: CRC error", "données Png malformées : CRC error"},
        {"something: else entirely", "something: else entirely"},
        {"", ""},
    };
    for (const Row& row : rows) {
        {
            LanguageScope fr(Locale::Fr);
            EXPECT_EQ(i18n::reason(row.english), row.french) << row.english;
        }
        LanguageScope en(Locale::En);
        EXPECT_EQ(i18n::reason(row.english), row.english);
    }
}

}  // namespace
}  // namespace vm::ui::kit::reasons_test

// A search word made ready once for testing many photos.
#pragma once

#include <catalog/model.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace vm::catalog::query {

class SearchWord {
  public:
    explicit SearchWord(std::string_view word);
    bool matches(const Photo& photo) const;

  private:
    enum class Key : std::uint8_t {
        Plain,
        Aperture,
        Iso,
        Focal,
        Rating,
        Keyword,
        Person,
        Flag,
        Label,
        Kind,
        Camera,
        Lens,
        Name,
        Date,
        Copy,
        Edited,
        Fails
    };
    enum class Compare : std::uint8_t { Less, Equal, Greater };

    bool number_passes(double stored) const;

    Key key_ = Key::Fails;
    std::string value_;  // the lower-cased word, or the part after its first ':'
    bool number_ok_ = false;
    Compare compare_ = Compare::Equal;
    double number_ = 0;
    bool yes_ = false;  // "yes" or "true" for copy: and edited:
};

}  // namespace vm::catalog::query

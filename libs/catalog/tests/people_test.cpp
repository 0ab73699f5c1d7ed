/*
 * Checks how named faces in a catalog's photos are gathered into a list of persons, each with a
 * photo count and one face to represent them. The tests fill an empty catalog through add_photo,
 * whose ids run 1, 2, 3 in order of adding, set face regions on the photos and then compare the
 * result of people, or of people_in when a filter narrows the photos.
 */
#include <gtest/gtest.h>

#include <catalog/filter.hpp>
#include <catalog/people.hpp>

#include "catalog_fixture.hpp"

namespace vm::catalog {
namespace {

using testing::add_photo;

// A square face with its top edge at 0 and its left edge at x. The sizes are fractions of the
// photo's width and height, so the same face covers more pixels on a larger photo.
Region face(std::optional<std::string> name, double size, double x = 0.0) {
    return Region{geom::Rect{x, 0.0, x + size, size}, RegionKind::face(), std::move(name), std::nullopt};
}

// Name and count of each person, in order.
std::vector<std::pair<std::string, std::uint64_t>> names(const std::vector<Person>& people) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const Person& p : people) out.emplace_back(p.name, p.count);
    return out;
}
using Names = std::vector<std::pair<std::string, std::uint64_t>>;

TEST(People, OneIdentityPerTrimmedLowerCasedName) {
    Catalog cat;
    add_photo(cat).meta.regions = {face(" Guest ", 0.1)};
    add_photo(cat).meta.regions = {face("guest", 0.1)};
    // Two faces of one person in one photo count once: the total of 3 is photos, not the four
    // faces in them.
    add_photo(cat).meta.regions = {face("GUEST", 0.1), face("Guest", 0.3, 0.5)};
    Photo& deleted = add_photo(cat);
    deleted.meta.regions = {face("Guest", 0.9)};
    deleted.deleted = true;
    const std::vector<Person> people = vm::catalog::people(cat);
    ASSERT_EQ(people.size(), 1U);
    EXPECT_EQ(people[0].name, "Guest");
    EXPECT_EQ(people[0].count, 3U);
    // The larger face of photo 3 represents; the deleted photo's larger one does not count.
    EXPECT_EQ(people[0].photo, PhotoId{3});
    EXPECT_EQ(people[0].face, face("Guest", 0.3, 0.5).rect);
}

TEST(People, OnlyNamedFacesCount) {
    Catalog cat;
    Photo& p = add_photo(cat);
    // A missing name and a name of only white space are both no name, however large the face.
    p.meta.regions = {face(std::nullopt, 0.2), face(" \t", 0.2), face("Ana", 0.1)};
    Region dog = face("Dog", 0.5);
    dog.kind = RegionKind::pet();
    Region other = face("Bob", 0.5);
    other.kind = RegionKind::make_other("statue");
    p.meta.regions.push_back(dog);
    p.meta.regions.push_back(other);
    Photo& browsed = add_photo(cat);
    browsed.local = true;
    browsed.meta.regions = {face("Browsed", 0.5)};
    EXPECT_EQ(names(vm::catalog::people(cat)), (Names{{"Ana", 1}}));
}

// Faces are ranked by pixel area. The first two tie: 0.25 × 0.25 of 4000 × 3000 and of 2000 × 6000
// are both 750,000 pixels, and the earlier photo wins. The third face is larger as a fraction, but
// a width of 0 makes its area 0.
TEST(People, RepresentativeFace) {
    Catalog cat;
    Photo& small = add_photo(cat);  // 4000 × 3000
    small.meta.regions = {face("Ana", 0.25)};
    Photo& same = add_photo(cat);  // the same pixel area on a photo of another shape
    same.width = 2000;
    same.height = 6000;
    same.meta.regions = {face("Ana", 0.25)};
    Photo& empty = add_photo(cat);  // no recorded size: area 0, still counted
    empty.width = 0;
    empty.meta.regions = {face("Ana", 0.9)};
    const std::vector<Person> people = vm::catalog::people(cat);
    ASSERT_EQ(people.size(), 1U);
    EXPECT_EQ(people[0].count, 3U);
    EXPECT_EQ(people[0].photo, PhotoId{1});
}

TEST(People, OrderByCountThenLowerCasedName) {
    Catalog cat;
    for (int i = 0; i < 5; ++i) add_photo(cat).meta.regions = {face("Chef", 0.1)};
    for (int i = 0; i < 2; ++i) add_photo(cat).meta.regions = {face("Host", 0.1), face("guest", 0.1, 0.5)};
    add_photo(cat).meta.regions = {face("Gu", 0.1)};
    // "guest" and "Host" tie at 2, and lower-casing puts "guest" first, where plain byte order
    // would put the capital H first. "Gu" comes last because the count decides before the name.
    EXPECT_EQ(names(vm::catalog::people(cat)), (Names{{"Chef", 5}, {"guest", 2}, {"Host", 2}, {"Gu", 1}}));
}

TEST(People, FilterAppliesExceptItsPerson) {
    Catalog cat;
    add_photo(cat).meta.regions = {face("Ana", 0.1)};
    Photo& rated = add_photo(cat);
    rated.rating = 4;
    rated.meta.regions = {face("Bob", 0.1), face("Ana", 0.1)};
    Filter four;
    four.rating = 4;
    EXPECT_EQ(names(people_in(cat, four)), (Names{{"Ana", 1}, {"Bob", 1}}));
    Filter with_person = four;
    with_person.person = "Bob";
    // The person in the filter is ignored, so Ana stays in the list although Bob is selected.
    EXPECT_EQ(people_in(cat, with_person), people_in(cat, four));
    Filter nobody;
    nobody.rating = 5;
    EXPECT_TRUE(people_in(cat, nobody).empty());
    EXPECT_EQ(names(people_in(cat, Filter{})), (Names{{"Ana", 2}, {"Bob", 1}}));
}

}  // namespace
}  // namespace vm::catalog

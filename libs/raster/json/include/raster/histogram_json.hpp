#pragma once
// JSON form of a histogram: {"r":[…256],"g":[…],"b":[…],"luma":[…],"total":n}, keys in this order.

#include <json/writer.hpp>
#include <raster/histogram.hpp>

namespace vm::raster {

inline void write_json(json::TokenWriter& w, const Histogram& h) {
    const auto bins = [&](std::string_view key, const std::vector<std::uint32_t>& v) {
        w.key(key);
        w.begin_array();
        for (std::uint32_t c : v) w.u64(c);
        w.end_array();
    };
    w.begin_object();
    bins("r", h.r);
    bins("g", h.g);
    bins("b", h.b);
    bins("luma", h.luma);
    w.key("total");
    w.u64(h.total);
    w.end_object();
}

}  // namespace vm::raster

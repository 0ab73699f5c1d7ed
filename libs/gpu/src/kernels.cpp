/*
 * Embeds the compute shaders as arrays of 32-bit SPIR-V words and lists them by name in two
 * tables. modules() groups the image kernels with a buffer count for each group, and nn_programs()
 * lists the nn programs on their own. A new shader needs both its array and a table row, since the
 * arrays are private to this file.
 */
#include "kernels.hpp"

namespace vm::gpu::kernels {
namespace {

// The include supplies the whole initializer, braces included, and the semicolon after it closes
// the declaration. The other arrays follow the same pattern.
constexpr std::uint32_t k_box_h[] =
#include "box_h.spv.inc"
    ;
constexpr std::uint32_t k_box_v[] =
#include "box_v.spv.inc"
    ;
constexpr std::uint32_t k_resize_h[] =
#include "resize_h.spv.inc"
    ;
constexpr std::uint32_t k_resize_v[] =
#include "resize_v.spv.inc"
    ;
constexpr std::uint32_t k_log_lum_k[] =
#include "log_lum_k.spv.inc"
    ;
constexpr std::uint32_t k_dark_k[] =
#include "dark_k.spv.inc"
    ;
constexpr std::uint32_t k_guided_pre[] =
#include "guided_pre.spv.inc"
    ;
constexpr std::uint32_t k_guided_ab[] =
#include "guided_ab.spv.inc"
    ;
constexpr std::uint32_t k_guided_apply[] =
#include "guided_apply.spv.inc"
    ;
constexpr std::uint32_t k_wb_k[] =
#include "wb_k.spv.inc"
    ;
constexpr std::uint32_t k_nr_lum[] =
#include "nr_lum.spv.inc"
    ;
constexpr std::uint32_t k_chroma_k[] =
#include "chroma_k.spv.inc"
    ;
constexpr std::uint32_t k_nr_col[] =
#include "nr_col.spv.inc"
    ;
constexpr std::uint32_t k_subsample[] =
#include "subsample.spv.inc"
    ;
constexpr std::uint32_t k_redeye_k[] =
#include "redeye_k.spv.inc"
    ;
constexpr std::uint32_t k_xguided_pre[] =
#include "xguided_pre.spv.inc"
    ;
constexpr std::uint32_t k_xguided_ab[] =
#include "xguided_ab.spv.inc"
    ;
constexpr std::uint32_t k_xguided_apply[] =
#include "xguided_apply.spv.inc"
    ;
constexpr std::uint32_t k_orient[] =
#include "orient.spv.inc"
    ;
constexpr std::uint32_t k_sample_affine[] =
#include "sample_affine.spv.inc"
    ;
constexpr std::uint32_t k_sample_warp[] =
#include "sample_warp.spv.inc"
    ;
// Run by the finish loop of render under the plain name "main", once per band.
constexpr std::uint32_t k_main[] =
#include "main.spv.inc"
    ;
constexpr std::uint32_t k_shape[] =
#include "shape.spv.inc"
    ;
constexpr std::uint32_t k_combine[] =
#include "combine.spv.inc"
    ;
constexpr std::uint32_t k_finalize[] =
#include "finalize.spv.inc"
    ;
constexpr std::uint32_t k_nn_conv_64_64_16[] =
#include "nn_conv_64_64_16.spv.inc"
    ;
constexpr std::uint32_t k_nn_conv_64_64_8[] =
#include "nn_conv_64_64_8.spv.inc"
    ;
constexpr std::uint32_t k_nn_conv_64_64_4[] =
#include "nn_conv_64_64_4.spv.inc"
    ;
constexpr std::uint32_t k_nn_conv_128_32_16[] =
#include "nn_conv_128_32_16.spv.inc"
    ;
constexpr std::uint32_t k_nn_conv_128_32_8[] =
#include "nn_conv_128_32_8.spv.inc"
    ;
constexpr std::uint32_t k_nn_conv_128_32_4[] =
#include "nn_conv_128_32_4.spv.inc"
    ;
constexpr std::uint32_t k_nn_pool[] =
#include "nn_pool.spv.inc"
    ;
#ifdef VM_GPU_HELPERS_PROBE
// Built in only with this macro; its row in modules() has the same guard, as a row without the
// array would not compile.
constexpr std::uint32_t k_helpers_probe[] =
#include "helpers_probe.spv.inc"
    ;
#endif

}  // namespace

// Each row has a label, the number of buffers its kernels bind, and the kernels by the names that
// cx.run is given. The count has to fit the callers: the finish pass hands over nine buffers, the
// geometry passes three, and wb_k four, with null for unused slots. Renaming an entry means
// changing the string at its call sites as well.
const std::vector<Module>& modules() {
    // Built once, on the first call, and safe to initialize from several threads. The reference
    // stays valid until the program exits.
    static const std::vector<Module> all = {
        {"box passes", 2, {{"box_h", k_box_h}, {"box_v", k_box_v}}},
        {"separable resample", 3, {{"resize_h", k_resize_h}, {"resize_v", k_resize_v}}},
        {"element-wise kernels",
         4,
         {
             {"log_lum_k", k_log_lum_k},
             {"dark_k", k_dark_k},
             {"guided_pre", k_guided_pre},
             {"guided_ab", k_guided_ab},
             {"guided_apply", k_guided_apply},
             {"wb_k", k_wb_k},
             {"nr_lum", k_nr_lum},
             {"chroma_k", k_chroma_k},
             {"nr_col", k_nr_col},
             {"subsample", k_subsample},
             {"redeye_k", k_redeye_k},
             {"xguided_pre", k_xguided_pre},
             {"xguided_ab", k_xguided_ab},
             {"xguided_apply", k_xguided_apply},
#ifdef VM_GPU_HELPERS_PROBE
             {"helpers_probe", k_helpers_probe},
#endif
         }},
        {"geometry",
         3,
         {{"orient", k_orient}, {"sample_affine", k_sample_affine}, {"sample_warp", k_sample_warp}}},
        {"finish", 9, {{"main", k_main}}},
        {"masks", 5, {{"shape", k_shape}, {"combine", k_combine}, {"finalize", k_finalize}}},
    };
    return all;
}

// A flat list of the same entry type, with no group label or buffer count, so whoever uses it has
// to get the bindings elsewhere. Names and arrays are paired by hand: a row that names one variant
// and points to another would still compile.
const std::vector<Entry>& nn_programs() {
    static const std::vector<Entry> all = {
        {"nn_conv_64_64_16", k_nn_conv_64_64_16},
        {"nn_conv_64_64_8", k_nn_conv_64_64_8},
        {"nn_conv_64_64_4", k_nn_conv_64_64_4},
        {"nn_conv_128_32_16", k_nn_conv_128_32_16},
        {"nn_conv_128_32_8", k_nn_conv_128_32_8},
        {"nn_conv_128_32_4", k_nn_conv_128_32_4},
        {"nn_pool", k_nn_pool},
    };
    return all;
}

}  // namespace vm::gpu::kernels

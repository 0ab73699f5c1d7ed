#pragma once
// Where the built-in face models come from: every address, the pinned commit, the detector's
// copyright holder and the file digests, in one place. The digests and sizes are those of the files
// at the pinned commit of the model zoo (from its Git LFS pointer files).
//
// The AuraFace file has no pinned digest or revision (no trusted source of them was at hand), so
// its digest stays absent and `known::download` gives nothing for it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vm::faces::known::sources {

inline constexpr std::string_view kZooRepository = "https://github.com/opencv/opencv_zoo";
inline constexpr std::string_view kZooCommit = "966be4cb6eefc2a4f586ed0581bf4bbaa2533070";

inline constexpr std::string_view kYunetFile = "face_detection_yunet_2023mar.onnx";
inline constexpr std::string_view kYunetFolder = "models/face_detection_yunet";
inline constexpr std::string_view kYunetSha256 =
    "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4";
inline constexpr std::uint64_t kYunetBytes = 232589;
inline constexpr std::string_view kYunetHolder = "Shiqi Yu";

inline constexpr std::string_view kSfaceFile = "face_recognition_sface_2021dec.onnx";
inline constexpr std::string_view kSfaceFolder = "models/face_recognition_sface";
inline constexpr std::string_view kSfaceSha256 =
    "0ba9fbfa01b5270c96627c4ef784da859931e02f04419c829e83484087c34e79";
inline constexpr std::uint64_t kSfaceBytes = 38696353;

inline constexpr std::string_view kAurafacePage = "https://huggingface.co/fal/AuraFace-v1";
inline constexpr std::string_view kAurafaceRevision = "main";
inline constexpr std::string_view kAurafaceFile = "glintr100.onnx";
inline constexpr std::optional<std::string_view> kAurafaceSha256 = std::nullopt;
inline constexpr std::uint64_t kAurafaceBytes = 260694151;

}  // namespace vm::faces::known::sources

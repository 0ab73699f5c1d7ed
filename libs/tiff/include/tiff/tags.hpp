// Tag numbers of TIFF, EXIF, GPS and DNG by name. Code names tags through these constants, never by
// bare number.
#pragma once

#include <cstdint>

namespace vm::tiff::tag {

// Baseline and extended TIFF
inline constexpr std::uint16_t kNewSubfileType = 254;
inline constexpr std::uint16_t kImageWidth = 256;
inline constexpr std::uint16_t kImageLength = 257;
// One value per sample, so an RGB image normally lists three.
inline constexpr std::uint16_t kBitsPerSample = 258;
inline constexpr std::uint16_t kCompression = 259;
inline constexpr std::uint16_t kPhotometricInterpretation = 262;
inline constexpr std::uint16_t kImageDescription = 270;
inline constexpr std::uint16_t kMake = 271;
inline constexpr std::uint16_t kModel = 272;
// Runs parallel to kStripByteCounts: entry i of both describes strip i.
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kOrientation = 274;
inline constexpr std::uint16_t kSamplesPerPixel = 277;
// The last strip may be shorter: 100 rows at 32 per strip make 4 strips, the last with 4 rows.
inline constexpr std::uint16_t kRowsPerStrip = 278;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kXResolution = 282;
inline constexpr std::uint16_t kYResolution = 283;
// 1 stores the samples of a pixel together, 2 stores each sample as its own plane. With 2 the
// offset list runs through all chunks of one plane before the next.
inline constexpr std::uint16_t kPlanarConfiguration = 284;
inline constexpr std::uint16_t kResolutionUnit = 296;
inline constexpr std::uint16_t kSoftware = 305;
inline constexpr std::uint16_t kDateTime = 306;
inline constexpr std::uint16_t kArtist = 315;
inline constexpr std::uint16_t kPredictor = 317;
// The four tile tags take the place of the strip tags. Tiles at the right and bottom edges are
// stored at full size with padding.
inline constexpr std::uint16_t kTileWidth = 322;
inline constexpr std::uint16_t kTileLength = 323;
inline constexpr std::uint16_t kTileOffsets = 324;
inline constexpr std::uint16_t kTileByteCounts = 325;
// Holds offsets of child IFDs, possibly several; raw files often keep the full-size image in one
// of them.
inline constexpr std::uint16_t kSubIfds = 330;
inline constexpr std::uint16_t kSampleFormat = 339;
// Offset and, in the next tag, length of an embedded JPEG stream, commonly the thumbnail.
inline constexpr std::uint16_t kJpegInterchangeFormat = 513;
inline constexpr std::uint16_t kJpegInterchangeFormatLength = 514;
inline constexpr std::uint16_t kYCbCrPositioning = 531;
inline constexpr std::uint16_t kXmp = 700;
inline constexpr std::uint16_t kRating = 18246;
inline constexpr std::uint16_t kCfaRepeatPatternDim = 33421;
inline constexpr std::uint16_t kCfaPattern = 33422;
inline constexpr std::uint16_t kCopyright = 33432;
inline constexpr std::uint16_t kIptc = 33723;
// The value is the offset of another IFD, not data; kGpsIfd and kInteropIfd work the same way.
inline constexpr std::uint16_t kExifIfd = 34665;
inline constexpr std::uint16_t kGpsIfd = 34853;

// EXIF
inline constexpr std::uint16_t kExposureTime = 33434;
inline constexpr std::uint16_t kFNumber = 33437;
inline constexpr std::uint16_t kExposureProgram = 34850;
inline constexpr std::uint16_t kIsoSpeedRatings = 34855;
inline constexpr std::uint16_t kStandardOutputSensitivity = 34866;
inline constexpr std::uint16_t kRecommendedExposureIndex = 34867;
inline constexpr std::uint16_t kDateTimeOriginal = 36867;
inline constexpr std::uint16_t kDateTimeDigitized = 36868;
// The date tags carry no time zone. The three offset tags supply it, in order, for kDateTime,
// kDateTimeOriginal and kDateTimeDigitized.
inline constexpr std::uint16_t kOffsetTime = 36880;
inline constexpr std::uint16_t kOffsetTimeOriginal = 36881;
inline constexpr std::uint16_t kOffsetTimeDigitized = 36882;
inline constexpr std::uint16_t kComponentsConfiguration = 37121;
// A logarithmic value, not seconds: the time is 2^-v, so 5 means 1/32 s.
inline constexpr std::uint16_t kShutterSpeedValue = 37377;
// Also logarithmic: the f-number is 2^(v/2), so 4 means f/4.
inline constexpr std::uint16_t kApertureValue = 37378;
inline constexpr std::uint16_t kExposureBiasValue = 37380;
inline constexpr std::uint16_t kMeteringMode = 37383;
inline constexpr std::uint16_t kFlash = 37385;
inline constexpr std::uint16_t kFocalLength = 37386;
// Vendor data in no common format; parse_makernote takes this entry's offset and count.
inline constexpr std::uint16_t kMakerNote = 37500;
// Digits after the decimal point, kept as text: "05" is 0.05 s, not 5 of some unit.
inline constexpr std::uint16_t kSubSecTime = 37520;
inline constexpr std::uint16_t kSubSecTimeOriginal = 37521;
inline constexpr std::uint16_t kSubSecTimeDigitized = 37522;
inline constexpr std::uint16_t kFlashpixVersion = 40960;
inline constexpr std::uint16_t kColorSpace = 40961;
inline constexpr std::uint16_t kPixelXDimension = 40962;
inline constexpr std::uint16_t kPixelYDimension = 40963;
inline constexpr std::uint16_t kInteropIfd = 40965;
// Not interchangeable with kCfaPattern: this one begins with its own repeat dimensions, while the
// other relies on kCfaRepeatPatternDim.
inline constexpr std::uint16_t kExifCfaPattern = 41730;
inline constexpr std::uint16_t kWhiteBalance = 41987;
inline constexpr std::uint16_t kFocalLengthIn35mmFilm = 41989;
inline constexpr std::uint16_t kBodySerialNumber = 42033;
inline constexpr std::uint16_t kLensSpecification = 42034;
inline constexpr std::uint16_t kLensMake = 42035;
inline constexpr std::uint16_t kLensModel = 42036;
inline constexpr std::uint16_t kLensSerialNumber = 42037;

// DNG
inline constexpr std::uint16_t kDngVersion = 50706;
inline constexpr std::uint16_t kDngBackwardVersion = 50707;
inline constexpr std::uint16_t kUniqueCameraModel = 50708;
inline constexpr std::uint16_t kCfaPlaneColor = 50710;
inline constexpr std::uint16_t kCfaLayout = 50711;
// Applied to stored values before black is subtracted, so the black and white levels refer to its
// output.
inline constexpr std::uint16_t kLinearizationTable = 50712;
// Rows and columns of the repeating black pattern. 2 × 2 with one sample per pixel means 4 values
// in kBlackLevel.
inline constexpr std::uint16_t kBlackLevelRepeatDim = 50713;
inline constexpr std::uint16_t kBlackLevel = 50714;
// One correction per column, and in the next tag one per row, added to the repeating black level.
inline constexpr std::uint16_t kBlackLevelDeltaH = 50715;
inline constexpr std::uint16_t kBlackLevelDeltaV = 50716;
inline constexpr std::uint16_t kWhiteLevel = 50717;
inline constexpr std::uint16_t kDefaultScale = 50718;
inline constexpr std::uint16_t kDefaultCropOrigin = 50719;
inline constexpr std::uint16_t kDefaultCropSize = 50720;
// Maps XYZ to camera space. The forward matrices go the other way, from white-balanced camera
// values to XYZ, so the two kinds must not be swapped.
inline constexpr std::uint16_t kColorMatrix1 = 50721;
inline constexpr std::uint16_t kColorMatrix2 = 50722;
inline constexpr std::uint16_t kCameraCalibration1 = 50723;
inline constexpr std::uint16_t kCameraCalibration2 = 50724;
inline constexpr std::uint16_t kAnalogBalance = 50727;
// A file gives the white balance either this way, as camera values of a neutral, or as the xy
// coordinates of the next tag.
inline constexpr std::uint16_t kAsShotNeutral = 50728;
inline constexpr std::uint16_t kAsShotWhiteXy = 50729;
inline constexpr std::uint16_t kBaselineExposure = 50730;
inline constexpr std::uint16_t kBaselineNoise = 50731;
inline constexpr std::uint16_t kBaselineSharpness = 50732;
inline constexpr std::uint16_t kCameraSerialNumber = 50735;
inline constexpr std::uint16_t kLensInfo = 50736;
// Names the light that the tags ending in 1 were measured under; kCalibrationIlluminant2 does so
// for those ending in 2.
inline constexpr std::uint16_t kCalibrationIlluminant1 = 50778;
inline constexpr std::uint16_t kCalibrationIlluminant2 = 50779;
// Ordered top, left, bottom, right. The default crop origin counts from this area's corner, not
// from the stored image's.
inline constexpr std::uint16_t kActiveArea = 50829;
// Divisions of hue, saturation and value. 90, 30 and 1 give 2700 entries of three floats each.
inline constexpr std::uint16_t kProfileHueSatMapDims = 50937;
inline constexpr std::uint16_t kProfileHueSatMapData1 = 50938;
inline constexpr std::uint16_t kProfileHueSatMapData2 = 50939;
inline constexpr std::uint16_t kProfileToneCurve = 50940;
inline constexpr std::uint16_t kForwardMatrix1 = 50964;
inline constexpr std::uint16_t kForwardMatrix2 = 50965;
inline constexpr std::uint16_t kProfileLookTableDims = 50981;
inline constexpr std::uint16_t kProfileLookTableData = 50982;
// The three lists belong to different stages: on the raw values as read, after mapping to linear
// values, and after demosaicing.
inline constexpr std::uint16_t kOpcodeList1 = 51008;
inline constexpr std::uint16_t kOpcodeList2 = 51009;
inline constexpr std::uint16_t kOpcodeList3 = 51022;
inline constexpr std::uint16_t kProfileHueSatMapEncoding = 51107;
inline constexpr std::uint16_t kProfileLookTableEncoding = 51108;
inline constexpr std::uint16_t kBaselineExposureOffset = 51109;
inline constexpr std::uint16_t kProfileGainTableMap = 52525;
inline constexpr std::uint16_t kProfileGainTableMap2 = 52544;

// Values of tags
inline constexpr std::uint16_t kPhotometricCfa = 32803;
// The same number as kCompressionLossyJpeg. Which one is meant depends on the tag that holds the
// value.
inline constexpr std::uint16_t kPhotometricLinearRaw = 34892;
inline constexpr std::uint16_t kCompressionNone = 1;
inline constexpr std::uint16_t kCompressionOldJpeg = 6;
inline constexpr std::uint16_t kCompressionJpeg = 7;
// Both deflate numbers denote zlib streams, so a reader has to accept either.
inline constexpr std::uint16_t kCompressionAdobeDeflate = 8;
inline constexpr std::uint16_t kCompressionDeflate = 32946;
inline constexpr std::uint16_t kCompressionLossyJpeg = 34892;
// A value of kCompression, although the number lies close to the DNG tags above.
inline constexpr std::uint16_t kCompressionJpegXl = 52546;

}  // namespace vm::tiff::tag

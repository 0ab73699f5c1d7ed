#pragma once
// The lossless JPEG predictors, shared by the decoder and the encoder: the prediction of a sample from
// its left (ra), upper (rb) and upper-left (rc) neighbours. Predictor 0 predicts nothing.

#include <cstdint>

namespace vm::raw::ljpeg {

inline std::int32_t predict(unsigned predictor, std::int32_t ra, std::int32_t rb, std::int32_t rc) {
    switch (predictor) {
        case 0:
            return 0;
        case 1:
            return ra;
        case 2:
            return rb;
        case 3:
            return rc;
        case 4:
            return ra + rb - rc;
        case 5:
            return ra + ((rb - rc) >> 1);
        case 6:
            return rb + ((ra - rc) >> 1);
        default:
            return (ra + rb) >> 1;
    }
}

}  // namespace vm::raw::ljpeg

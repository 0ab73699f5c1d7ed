#pragma once
// The session's AI-mask facade to change, for the AI-mask code of the engine alone (this folder and the
// mask commands); the rest read it through `segment::facade` and change it through the operations of
// engine/segment/requests.hpp.

#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>

namespace vm::engine::segment {

// The session's facade, made on first use unless the program gave one.
Segmenter& segmenter(Session& s);

}  // namespace vm::engine::segment

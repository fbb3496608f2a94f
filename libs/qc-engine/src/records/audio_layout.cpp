/*
 * Gives the speaker order and channel count of an audio layout. Each known kind has a fixed table,
 * and the count is that table's length, so the two cannot disagree. An unknown kind has no table,
 * and its count comes from a stored number instead.
 */
#include "qc/records.hpp"

namespace qc {
namespace {

using P = SpeakerPosition;
using K = AudioLayout::Kind;

constexpr P kMono[] = {P::FrontCenter};
constexpr P kStereo[] = {P::FrontLeft, P::FrontRight};
constexpr P k2_1[] = {P::FrontLeft, P::FrontRight, P::Lfe};
constexpr P k3_0[] = {P::FrontLeft, P::FrontRight, P::FrontCenter};
constexpr P kQuad[] = {P::FrontLeft, P::FrontRight, P::SideLeft, P::SideRight};
constexpr P k4_0[] = {P::FrontLeft, P::FrontRight, P::FrontCenter, P::BackCenter};
constexpr P k5_0[] = {P::FrontLeft, P::FrontRight, P::FrontCenter, P::SideLeft, P::SideRight};
constexpr P k5_1[] = {P::FrontLeft, P::FrontRight, P::FrontCenter,
                      P::Lfe,       P::SideLeft,   P::SideRight};
// Puts the back pair before the side pair; the table below swaps them, so the two are not
// interchangeable.
constexpr P k7_1[] = {P::FrontLeft, P::FrontRight, P::FrontCenter, P::Lfe,
                      P::BackLeft,  P::BackRight,  P::SideLeft,    P::SideRight};
constexpr P k7_1SurroundFirst[] = {P::FrontLeft, P::FrontRight, P::FrontCenter, P::Lfe,
                                   P::SideLeft,  P::SideRight,  P::BackLeft,    P::BackRight};

} // namespace

// The spans point at static tables and stay valid after the layout is gone. Unknown gives an empty
// span.
std::span<const SpeakerPosition> AudioLayout::channel_order() const {
    switch (kind_) {
    case K::Mono:
        return kMono;
    case K::Stereo:
        return kStereo;
    case K::Surround2_1:
        return k2_1;
    case K::Surround3_0:
        return k3_0;
    case K::Quad:
        return kQuad;
    case K::Surround4_0:
        return k4_0;
    case K::Surround5_0:
        return k5_0;
    case K::Surround5_1:
        return k5_1;
    case K::Surround7_1:
        return k7_1;
    case K::Surround7_1SurroundFirst:
        return k7_1SurroundFirst;
    case K::Unknown:
        break;
    }
    return {};
}

std::uint16_t AudioLayout::channel_count() const {
    // An unknown layout can therefore report channels while its order is empty.
    if (kind_ == K::Unknown)
        return unknown_channels_;
    return static_cast<std::uint16_t>(channel_order().size());
}

} // namespace qc

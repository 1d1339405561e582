// A live segment that the origin does not have yet although the manifest says it is available
// (an origin behind its own manifest, a segment announced early, an encoder that died): when it
// is asked for again. Pure, so its schedule is tested on tables.
#pragma once

namespace plenvik {

// A segment that answered "not there yet" for the `told`-th time (1 and up) when last asked at
// `askedAt`, and that is complete at `completeAt` (both on the server's clock, seconds), in a
// stream of `segment`-second segments: when it is asked for next. The pauses grow from an
// eighth of a segment, doubling, to one segment and stay there: a segment a little late comes
// within a few asks, one long in coming is asked for about once a segment. A segment announced
// before it is complete (availabilityTimeOffset) that was not there early is asked for again
// once it is complete, as an origin that serves only whole files has it then.
double nextAsk(int told, double askedAt, double completeAt, double segment);
// From this many answers on, the pause is a whole segment.
inline constexpr int kPatientAsk = 4;

}  // namespace plenvik

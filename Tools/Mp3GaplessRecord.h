#pragma once

#include "TakeBytes.h"

// Whether an MP3 take begins with the record of its encoder's delay (the Xing or Info frame with a
// LAME extension that lame writes by default). The decoder skips that delay only when the record
// is there; without it the audio is read kMp3DelayWithoutRecord samples late, and nothing in the
// file tells where its first sample was.
bool hasMp3GaplessRecord (TakeBytes& bytes);

// The encoder's 576 samples and the decoder's 529.
constexpr int kMp3DelayWithoutRecord = 1105;

// SPDX-License-Identifier: MIT
// What a plugin's filter does to a sine, measured through its own run(): used to check
// that a row's setting is the filter its name says before the row is timed.
#pragma once

#include "peer_plugin.hpp"

// The plugin's gain at `hz` in dB, from a sine held long enough to settle. A sine
// rather than an impulse: a cascade in single precision rounds its passband signal
// into a floor near -150 dB, which a deep stop band at 16th order lies below; a sine
// in the stop band leaves the later sections nothing loud to round.
double gainDb(PeerPlugin& plugin, double hz);

// The order of a low-pass from its roll-off over the octave from `hz` up, far above the
// cutoff. A digital low-pass made by the bilinear transform falls there as
// tan(pi f / rate) to the minus order, so that is what the roll-off is divided by.
double lowPassOrder(PeerPlugin& plugin, double hz);

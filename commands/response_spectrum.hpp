// SPDX-License-Identifier: MIT
// The discrete Fourier transform of an impulse response at chosen bins: through FFTW
// where the build has it, and by direct sums elsewhere. Both give the same values to
// rounding, so that every build measures a response alike.
#pragma once

#include <complex>
#include <vector>

// X[k] = sum over i of x[i] e^(-2 pi i k i / n), n the response's length, for each bin k.
std::vector<std::complex<double>> spectrumByFftw(const std::vector<float>& impulseResponse, const std::vector<int>& bins);
std::vector<std::complex<double>> spectrumByDirectSums(const std::vector<float>& impulseResponse,
                                                       const std::vector<int>& bins);

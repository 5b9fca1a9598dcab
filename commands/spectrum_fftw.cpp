// SPDX-License-Identifier: MIT
#include "response_spectrum.hpp"

#include <fftw3.h>
#include <memory>

namespace {

struct FftwFree {
    void operator()(void* memory) const { fftw_free(memory); }
};

} // namespace

std::vector<std::complex<double>> spectrumByFftw(const std::vector<float>& impulseResponse, const std::vector<int>& bins) {
    const int n = static_cast<int>(impulseResponse.size());
    const std::unique_ptr<double, FftwFree> time(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
    const std::unique_ptr<fftw_complex, FftwFree> spectrum(
        static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1))));
    const fftw_plan plan = fftw_plan_dft_r2c_1d(n, time.get(), spectrum.get(), FFTW_ESTIMATE);
    for (int i = 0; i < n; ++i) time.get()[i] = impulseResponse[i];
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<std::complex<double>> values;
    for (const int bin : bins) values.emplace_back(spectrum.get()[bin][0], spectrum.get()[bin][1]);
    return values;
}

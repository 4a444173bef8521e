#include "core/analysis/fft.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace tolvar::core::analysis {

namespace {
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

RealFft::RealFft(std::size_t size) : size_(size) {
  in_ = fftw_alloc_real(size);
  auto* out = fftw_alloc_complex(size / 2 + 1);
  if (in_ == nullptr || out == nullptr) throw std::bad_alloc();
  out_ = out;
  std::lock_guard lock(planner_mutex());
  plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(size), in_, out, FFTW_ESTIMATE);
}

RealFft::~RealFft() {
  {
    std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  }
  fftw_free(in_);
  fftw_free(out_);
}

void RealFft::run() { fftw_execute(static_cast<fftw_plan>(plan_)); }

std::span<const std::complex<double>> RealFft::spectrum() const {
  return {reinterpret_cast<const std::complex<double>*>(out_), size_ / 2 + 1};
}

}  // namespace tolvar::core::analysis

#pragma once
// Real FFTs through FFTW. Planning is not thread-safe in FFTW, so every plan
// is made and destroyed under one process-wide lock; running a plan is safe
// from any thread.

#include <complex>
#include <cstddef>
#include <span>

namespace tolvar::core::analysis {

// A real-to-complex transform of one size, planned once and run on its own
// buffers. Not shared between threads.
class RealFft {
 public:
  explicit RealFft(std::size_t size);
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;
  ~RealFft();

  std::size_t size() const { return size_; }
  // Fill, then run; the spectrum has size/2 + 1 bins.
  std::span<double> input() { return {in_, size_}; }
  void run();
  std::span<const std::complex<double>> spectrum() const;

 private:
  std::size_t size_;
  double* in_;
  void* out_;
  void* plan_;
};

}  // namespace tolvar::core::analysis

#include "core/layout/params.h"

#include <gtest/gtest.h>

namespace tolvar::core::layout {
namespace {

TEST(Params, ChartParametersHaveTheirFixedText) {
  EXPECT_EQ(params_text(Params{}),
            "Params { k: 7, kr: 1.0, kg: 0.05, theta: 1.0, eta: 0.05, t0: 0.1, cool: 0.98, tmin: 0.0001, "
            "maxit: 3000, t0_local: 0.01, exact: false, degmass: false, radius: 70.0, add_mode: NewAndNeighbours, "
            "threads: 0 }");
}

TEST(Params, FloatsAreShortestFixedDecimals) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0001, "0.0001"}, {70.0, "70.0"},   {0.1, "0.1"},   {1e20, "100000000000000000000.0"},
      {-0.0, "-0.0"},     {1.5e-7, "0.00000015"}, {-2.0, "-2.0"}, {1.0 / 3, "0.3333333333333333"},
  };
  for (const Case& c : cases) {
    Params p;
    p.kr = c.value;
    const std::string text = params_text(p);
    const std::string want = std::string("kr: ") + c.text + ",";
    EXPECT_NE(text.find(want), std::string::npos) << text;
  }
  Params p;
  p.exact = true;
  p.add_mode = AddMode::NewOnly;
  p.threads = 16;
  const std::string text = params_text(p);
  EXPECT_NE(text.find("exact: true"), std::string::npos);
  EXPECT_NE(text.find("add_mode: NewOnly, threads: 16 }"), std::string::npos);
}

}  // namespace
}  // namespace tolvar::core::layout

#pragma once
// Environment variables through a seam, so that tests set their own.

#include <map>
#include <optional>
#include <string>

namespace tolvar::base {

class Env {
 public:
  virtual ~Env() = default;
  // The variable's value when it is set (the empty value included).
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  // The value when it is set and not empty.
  std::optional<std::string> non_empty(const std::string& name) const;
};

// The process's own environment.
const Env& process_env();

// A fixed set of variables, for tests.
class MapEnv final : public Env {
 public:
  MapEnv() = default;
  explicit MapEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> get(const std::string& name) const override;
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace tolvar::base

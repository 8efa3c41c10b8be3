#pragma once

#include <sys/types.h>

#include <string>

namespace launcher::testing {

// An X server of the test's own (Xvfb on a free display number), for
// starting the real launcher window. It ends with this object.
class PrivateDisplay {
 public:
  PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  ~PrivateDisplay();

  // The value for DISPLAY, e.g. ":3".
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace launcher::testing

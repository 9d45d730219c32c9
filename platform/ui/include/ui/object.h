// The root of the framework's object classes.
#pragma once

class CObject {
 public:
  virtual ~CObject() = default;
};

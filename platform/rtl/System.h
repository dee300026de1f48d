// System: the root object class of the run-time library. Every object that may stand behind a
// bare reference in a Variant derives from it, so that whoever receives such a reference can ask
// what it points at. The class library's TObject is this class.
#pragma once

namespace System {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

}  // namespace System

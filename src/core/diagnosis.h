// The system's own reason for a failure, carried to the person reading it.
//
// A plug-in that turns a system failure into a VISA status hands the
// system's reason over with the status (the NoteFailureReason service); when
// the public function ends with that status, the reason is kept with the
// session it was called on, and viStatusDesc of that session and status
// appends it to the standard text.  With TESSEL_DEBUG every public function
// also traces what it returns.
#ifndef TESSEL_CORE_DIAGNOSIS_H
#define TESSEL_CORE_DIAGNOSIS_H

#include <string>

#include "visa.h"

namespace core {

// The reason for `status`, should the public function running on this
// thread return it.
void NoteFailureReason(ViStatus status, const char* reason);
// Forgets the reason noted on this thread: a public function starts.
void BeginPublicCall();
// Ends the public function `function` called on `vi` with `status`: keeps
// the reason of a failure with the object and traces the outcome.
ViStatus EndPublicCall(const char* function, ViObject vi, ViStatus status);
// The reason kept with `vi` for `status`, or "".
std::string KeptReason(ViObject vi, ViStatus status);
// Drops what is kept with an object that leaves the handle table.
void ForgetReasons(ViObject vi);

}  // namespace core

#endif  // TESSEL_CORE_DIAGNOSIS_H

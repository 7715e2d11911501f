#pragma once
// The one refusal of the analysis library that its callers tell apart from
// its other failures: a source longer than the analysis takes. The import
// goes on without that analysis and tells the user why, in its own text.
#include <stdexcept>

namespace RkMir {

// Thrown before any reading by an analysis that does not take a source as
// long as the one it is given; what() is the text for the user.
class SourceTooLong : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace RkMir

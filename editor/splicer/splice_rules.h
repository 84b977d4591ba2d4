#pragma once
// The splicer's rules are the motion core's: the editor decides with the
// same functions as the batch splicer and the recorder.

#include "motion/splice_rules.h"

namespace editor::rules {
using namespace motion::rules;
}  // namespace editor::rules

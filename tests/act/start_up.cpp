// The binder registration that the program's start-up does.
#include "act/act_binders.h"
#include "layout2d/layout_binders.h"
#include "support/start_up.h"

KN_TEST_START_UP(RegisterActBinders(); RegisterLayoutBinders())

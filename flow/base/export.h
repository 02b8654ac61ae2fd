// Marks the documented API of the flow library; everything else stays hidden.
#pragma once

#define VISTAL_FLOW_API __attribute__((visibility("default")))

// Keeps a member of an exported class out of the API: an override of a
// hidden interface that is not the class's first base, whose thunk would
// otherwise be exported with the class.
#define VISTAL_FLOW_INTERNAL __attribute__((visibility("hidden")))

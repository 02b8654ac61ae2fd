// Marks the documented API of the flow library; everything else stays hidden.
#pragma once

#define VISTAL_FLOW_API __attribute__((visibility("default")))

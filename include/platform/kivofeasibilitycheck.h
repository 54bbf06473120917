// Feasibility-check library (libkivofeasibilitycheck): what stands against a change.
#pragma once

extern "C" {

enum KIVO_FEASIBILITY_CHECK_TYPE {
  KIVO_FEASIBILITY_CHECK_HARD = 1,
  KIVO_FEASIBILITY_CHECK_SOFT = 2,
};

// Called as KIVOFeasibilityCheck(item, KIVO_FEASIBILITY_CHECK_TYPE type, PVANTSZLIST* list,
// NULL): fills *list, which on return designates a list (the one passed or a replacement).
int KIVOFeasibilityCheck(int item, ...);
}

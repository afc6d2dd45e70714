// The main form's mail step.
#include "UnitLark.h"

bool TFrmLark::SendNotification(bool) { return false; }
void TFrmLark::BtnMailClick() {}

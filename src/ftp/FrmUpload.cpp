// The main form's upload step.
#include "UnitLark.h"

void TFrmLark::UploadPage(bool) {}

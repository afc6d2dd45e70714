// The main form's page generation.
#include "UnitLark.h"

void TFrmLark::GeneratePages() {}
void TFrmLark::BtnOfflineClick() {}
void TFrmLark::BtnPagesClick() {}

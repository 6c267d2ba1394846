/*
 * Gives the fallback threshold its single definition and start value.
 */
#include "ui/last_det_conf.h"

float LastDetConf = 0.55f;

/*
 * Defines the ChipAdaptee destructor out of line, with no work of its own.
 */
#include "chip_adaptee.h"

ChipAdaptee::~ChipAdaptee() = default;

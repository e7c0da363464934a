// Lengths between the units of MapMode (1 dots, 2 twips, 3 thousandths of an
// inch, 4 hundredths of a millimetre) and a model's dots, through its unit
// table (ModelInfo::unitTable). Every length the printer takes or reports
// goes through here: its properties, the print data and the print methods'
// sizes.
#pragma once

struct UnitFactor;

// value through one part of a unit table (ModelInfo::unitPart), the entry
// chosen by mapMode; a mapMode outside 1 to 4 reads the dots entry.
// (value * mul + add) / div is worked out in 64 bits and truncates toward
// zero; a result beyond the range of an int is that range's end. An entry
// whose div is 0 gives 0.
int convertLength(int value, const UnitFactor* part, int mapMode);

#include "units.h"

#include <climits>

#include "modelinfo.h"

int convertLength(int value, const UnitFactor* part, int mapMode)
{
    // The printer keeps MapMode within 1 to 4; anything else reads the dots
    // entry rather than a neighbouring part of the table.
    if (mapMode < 1 || mapMode > 4)
        mapMode = 1;
    const UnitFactor& f = part[mapMode - 1];
    if (f.div == 0)
        return 0;
    // An application may ask for any int in any unit: the product would pass 32 bits.
    const long long length = (static_cast<long long>(value) * f.mul + f.add) / f.div;
    if (length > INT_MAX)
        return INT_MAX;
    if (length < INT_MIN)
        return INT_MIN;
    return static_cast<int>(length);
}

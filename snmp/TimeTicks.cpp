// The days/hours/minutes/seconds text of a TimeTicks value.
#include "snmp/TimeTicks.h"

#include <cstdio>

namespace Kelvo::Snmp
{
const char* TimeTicks::toFormattedString() const noexcept
{
    // Each unit is the whole quotient of the one before: 9000100 gives 90001 seconds, 1500 minutes
    // and 25 hours, so the text is "1 Days 1 Hours 1 Seconds".
    const std::uint32_t seconds = getValue() / 100;
    const std::uint32_t minutes = seconds / 60;
    const std::uint32_t hours = minutes / 60;
    const unsigned parts[4] = {hours / 24, hours % 24, minutes % 60, seconds % 60};
    static constexpr const char* formats[4] = {"%u Days ", "%u Hours ", "%u Minutes ", "%u Seconds"};
    std::size_t used = 0;
    m_formatted[0] = '\0';
    for (int i = 0; i < 4; ++i)
    {
        if (parts[i] == 0)
            continue;
        // The largest 32-bit value comes to 497 days, 39 characters at most, so used stays inside
        // the buffer.
        const int n = std::snprintf(m_formatted + used, sizeof m_formatted - used, formats[i], parts[i]);
        if (n > 0)
            used += static_cast<std::size_t>(n);
    }
    return m_formatted;
}
} // namespace Kelvo::Snmp

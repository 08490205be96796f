#pragma once

namespace Dorveko
{

// Every function the host calls runs its body through this: an exception
// must not reach the host, so it ends the call with the call's failure value
// (false, nullptr, 0; CLAP_PROCESS_ERROR is 0 too).
template <typename Body>
auto hostCall(Body&& body) noexcept -> decltype(body())
{
    try
    {
        return body();
    }
    catch (...)
    {
        return decltype(body())();
    }
}

} // namespace Dorveko

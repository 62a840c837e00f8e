#include "test_env.h"

#include "config/logging.h"

namespace tembrix::test {

LogCapture::LogCapture()
{
    logging::setSink([this](const QString &line) { m_lines.append(line); });
}

LogCapture::~LogCapture()
{
    logging::setSink({});
}

} // namespace tembrix::test

/*
 * Builds the cities report template by reading its XML file from resources.
 */
#include "reports.h"

namespace reports {

ReportTemplate cities()
{
    return ReportTemplate::fromFile(QStringLiteral(":/reports/cidades.xml"));
}

} // namespace reports

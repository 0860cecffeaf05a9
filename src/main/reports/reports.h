#pragma once

#include "reporttemplate.h"

// The templates the program prints with, read from its resources.
namespace reports {

// frxReport1: the cities of the speed-test page, bound to the dataset "frxDBDataset1".
inline constexpr QStringView kCitiesDataset = u"frxDBDataset1";
ReportTemplate cities();

} // namespace reports

#pragma once

#include "reportdatasource.h"

#include <memory>

// Rows shaped like the back end's cities (id, cid_nome, cid_codigo_ibge, id_uf, id_tenant), held
// the way an in-memory table holds them. With a municipality list (IBGE code, state code and
// name, tab-separated, one header line) the first rows are real; the rest repeat them with new
// ids. Without one, names are made up.
std::unique_ptr<ReportRows> sampleCities(int rows, const QString &municipalitiesTsv = {});

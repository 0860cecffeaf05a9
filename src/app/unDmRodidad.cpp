/*
 * Implements the session record: the scratch table when MemTable is built in, version text through
 * buildinfo, and JSON readings parsed into one owned document whose four views are cleared before
 * it changes.
 */
#include "unDmRodidad.h"

#include "buildinfo.h"

#ifdef TARVIN_HAS_MEMTABLE
#include "memtable.h"
#endif

TDmRodidad *DmRodidad = nullptr;

TDmRodidad::TDmRodidad(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("DmRodidad"));
#ifdef TARVIN_HAS_MEMTABLE
    FDMemTable1 = MemTable::newScratchTable();
#endif
}

TDmRodidad::~TDmRodidad()
{
    // document_ is declared last and so is destroyed first; clearing the views here keeps them
    // from outliving what they look into.
    clearViews();
}

QString TDmRodidad::GetBuildInfo(const QString &prog, bool SomenteFinal) const
{
    // An empty prog means this program; an unreadable file gives an empty QString.
    if (prog.isEmpty())
        return buildinfo::format(buildinfo::own(), SomenteFinal);
    const auto version = buildinfo::readFrom(prog);
    return version ? buildinfo::format(*version, SomenteFinal) : QString();
}

void TDmRodidad::clearViews()
{
    JSONObject = {};
    JsonRet = {};
    JSONArray = {};
    JSONValue = {};
}

JsonValue TDmRodidad::ReadJson(const HttpResponse &response)
{
    // The views look into document_, so they are cleared before it is.
    clearViews();
    document_.clear();
    document_.parse(QByteArrayView(response.utf8Body()));
    return document_.root();
}

JsonValue TDmRodidad::ReadJson(const QString &content)
{
    clearViews();
    document_.clear();
    document_.parse(content);
    return document_.root();
}

void TDmRodidad::setLastResponse(ResponsePtr response)
{
    LResponse = std::move(response);
    // Emitted after storing, so connected slots read the new LResponse.
    emit lastResponseChanged();
}

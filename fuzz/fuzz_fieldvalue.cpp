// GetRestFieldValue's handling of an answer: status, content type and body of two look-ups into
// the same table, for columns and dotted paths.
#include "fuzzapp.h"
#include "memtable.h"
#include "uRotinasH.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzapp::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString columns[] = {QStringLiteral("usr_ativo"), QStringLiteral("id_tenant"), QStringLiteral("ten_nome"),
                                      QStringLiteral("user.id"), QStringLiteral("a.b.c"), QStringLiteral("error"),
                                      QString()};
    FuzzInput in(data, size);
    const QString column = columns[in.choice() % (sizeof columns / sizeof columns[0])];
    fuzzapp::Answers answers;
    fuzzapp::read(in, answers, 2);
    fuzzapp::install(answers);

    MemTable table;
    for (int call = 0; call < 2; ++call) {
        const ResponsePtr before = DmRodidad->LResponse;
        answers.last.reset();
        try {
            const QString value = GetRestFieldValue(table, QStringLiteral("usuario"), column, QStringLiteral("id=eq.1"));
            // An answer is kept; a connection failure (shown by the routine) keeps the last one.
            if (DmRodidad->LResponse != (answers.last ? answers.last : before))
                std::abort();
            // A value comes only from the view it names.
            if (!value.isEmpty() && value != DmRodidad->JSONValue.text())
                std::abort();
        } catch (const NetworkError &) {
            if (DmRodidad->LResponse != before)
                std::abort(); // a failure without an answer keeps the last one
        } catch (const DataSetError &) {
        }
    }
    HttpRequest::setTransport({});
    DialogTestHook::clear();
    return 0;
}

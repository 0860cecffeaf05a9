// The local back end's reading of request bodies: the Auth endpoints' members, the e-mail check
// and password length, and the columns of a row change.
#include "requestbody.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace devbackend;
    static const TableInfo table{"pessoa", {"id", "pes_nome", "pes_cpf", "pes_data_cadastro", "id_tenant"}};
    const std::string text(reinterpret_cast<const char *>(data), size);

    Body body;
    parseBody(text, body);
    if (body.error.empty()) {
        bool ok = true;
        for (const char *name : {"email", "phone", "password", "refresh_token"}) {
            if (const auto value = stringMember(body, name, ok)) {
                (void)validEmailFormat(*value);
                (void)utf8Characters(*value);
            }
        }
        bool nul = false;
        (void)metadataMember(body, nul);
    }

    const auto columns = patchColumns(text, table);
    if (const auto *list = std::get_if<std::vector<std::string>>(&columns)) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (!table.hasColumn((*list)[i]))
                std::abort();
            for (std::size_t k = 0; k < i; ++k)
                if ((*list)[k] == (*list)[i])
                    std::abort();
        }
    }
    return 0;
}

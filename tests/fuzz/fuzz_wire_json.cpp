// The JSON bodies peers send: register (and the multicast announcement), prepare-upload and its
// answer, and the info answer. Decoding either yields a record or raises DecodeError; a record
// encodes to JSON that decodes to the same record.

#include "base/errors.h"
#include "base/json_read.h"
#include "fuzz_support.h"
#include "model/dto/file_dto.h"
#include "model/dto/register_dto.h"
#include "network/probe_requests.h"

using namespace tembrix;

namespace {

template <class Dto> void roundTrip(const json::Json &value, const char *what)
{
    std::optional<Dto> first;
    try {
        first = Dto::fromJson(value);
    } catch (const DecodeError &) {
        return;
    }
    try {
        const Dto second = Dto::fromJson(json::parse(json::dumpUtf8(first->toJson())));
        if (!(second == *first))
            fuzz::violated(what);
    } catch (const DecodeError &) {
        fuzz::violated(what);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // The info answer takes raw bytes (strict UTF-8 included) on both schemes.
    for (const bool https : {false, true}) {
        if (const auto dto = decodeInfoAnswer(bytes, 53317, https)) {
            if (dto->port != 53317 || dto->protocol != (https ? QStringLiteral("https") : QStringLiteral("http")))
                fuzz::violated("an info answer changed the port or scheme asked on");
        }
    }

    json::Json value;
    try {
        value = json::parse(bytes);
    } catch (const DecodeError &) {
        return 0;
    }
    roundTrip<RegisterDto>(value, "register payload does not survive encoding");
    roundTrip<PrepareUploadRequestDto>(value, "prepare-upload request does not survive encoding");
    roundTrip<PrepareUploadResponseDto>(value, "prepare-upload answer does not survive encoding");
    roundTrip<FileDto>(value, "file description does not survive encoding");
    return 0;
}

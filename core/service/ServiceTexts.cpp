/*
 * Defines the state-to-text mapping and the message texts declared in ServiceTexts.h. Each is a
 * pointer to a string literal with static storage, so callers may keep the pointers for the whole
 * run and must never free or modify them.
 */
#include "core/service/ServiceTexts.h"

// Returns a literal and never null. The state is compared with the enum values, so a raw int32_t
// taken from a record works as well.
const char* serviceStateText(int32_t state) {
    switch (state) {
    case kServiceError: return "ERROR";
    case kServiceRunning: return "RUNNING";
    // Covers kServiceStopped and every other value: a state of 7 or -1 reads as "STOPPED", the
    // same as a stopped instance.
    default: return "STOPPED";
    }
}

const char* const kTextConfigChanged = "a configuração foi alterada.";
const char* const kTextBadStructure = "Tipo de estrutura inválida para o serviço";
const char* const kTextUnknownCommand = "Comando desconhecido";
// A printf-style format with one %s slot; shown without formatting, the slot appears as a literal
// "%s".
const char* const kTextUnknownServicesCommand = "Comando %s desconhecido";
const char* const kTextBadConfigParams = "Parametros de configuração inválidos";
const char* const kTextNoGroupConfig = "Este serviço não tem configurações especias por grupo";
const char* const kTextGroupsUnsupported = "O serviço especificado não suporta configurações de grupo";
// Two %s slots, filled in order; the two texts below are worded to fill the second.
const char* const kTextGroupState = "a configuração do grupo %s foi %s";
const char* const kTextGroupEnabled = "habilitada";
const char* const kTextGroupDisabled = "desabilitada";
const char* const kTextBadCommandParams = "Parâmetros inválidos para comando";
const char* const kTextBadGroupParams = "Parâmetros de grupo inválidos.";
const char* const kTextEnterGroupName = "Entre com o nome do grupo";
const char* const kTextClusterMastersOnly = "Somente Cluster Masters pode alterar ou criar grupos globais";
const char* const kTextServiceDeleted = "serviço foi apagado";
const char* const kTextServiceStarted = "serviço foi iniciado";
const char* const kTextServiceStartFailed = "serviço falhou ao iniciar";
const char* const kTextServiceStopped = "Serviço foi terminado";
const char* const kTextTwoInstances = "Não se podem criar 2 instancias deste serviço";
const char* const kTextCannotCreateService = "Não foi possivel criar serviço %s";
const char* const kTextNoPrivilege = "Usuário não tem privilégios suficientes para realizar a operação";

const char* const kTextSingleInstanceNotDeleted = "Este serviço não pode ser apagado";
const char* const kTextConnectionsStillAlive = "O serviço não pôde ser apagado: há conexões ativas";
const char* const kTextServiceKeyNotDeleted = "O serviço não pôde ser apagado do registro";
const char* const kTextConfigNotSaved = "Não foi possível gravar a configuração do serviço";

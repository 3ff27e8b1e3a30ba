// The texts of the service commands and of the service instances' start-up, as the
// management client and the logs show them.
#pragma once

#include <cstdint>

// Instance states.
enum ServiceState : int32_t { kServiceStopped = 0, kServiceError = 1, kServiceRunning = 2 };
// "STOPPED", "ERROR" or "RUNNING" (any other value reads as "STOPPED").
const char* serviceStateText(int32_t state);

extern const char* const kTextConfigChanged;          // "a configuração foi alterada."
extern const char* const kTextBadStructure;           // "Tipo de estrutura inválida para o serviço"
extern const char* const kTextUnknownCommand;         // "Comando desconhecido"
extern const char* const kTextUnknownServicesCommand; // "Comando %s desconhecido"
extern const char* const kTextBadConfigParams;        // "Parametros de configuração inválidos"
extern const char* const kTextNoGroupConfig;          // "Este serviço não tem configurações especias por grupo"
extern const char* const kTextGroupsUnsupported;      // "O serviço especificado não suporta configurações de grupo"
extern const char* const kTextGroupState;             // "a configuração do grupo %s foi %s"
extern const char* const kTextGroupEnabled;           // "habilitada"
extern const char* const kTextGroupDisabled;          // "desabilitada"
extern const char* const kTextBadCommandParams;       // "Parâmetros inválidos para comando"
extern const char* const kTextBadGroupParams;         // "Parâmetros de grupo inválidos."
extern const char* const kTextEnterGroupName;         // "Entre com o nome do grupo"
extern const char* const kTextClusterMastersOnly;     // "Somente Cluster Masters pode alterar ou criar grupos globais"
extern const char* const kTextServiceDeleted;         // "serviço foi apagado"
extern const char* const kTextServiceStarted;         // "serviço foi iniciado"
extern const char* const kTextServiceStartFailed;     // "serviço falhou ao iniciar"
extern const char* const kTextServiceStopped;         // "Serviço foi terminado"
extern const char* const kTextTwoInstances;           // "Não se podem criar 2 instancias deste serviço"
extern const char* const kTextCannotCreateService;    // "Não foi possivel criar serviço %s"
extern const char* const kTextNoPrivilege;            // "Usuário não tem privilégios suficientes para realizar a operação"

// Texts of refusals that the command set had none for.
extern const char* const kTextSingleInstanceNotDeleted;  // DELETE of MANAGER or SNMP
extern const char* const kTextConnectionsStillAlive;     // DELETE: connections did not end in time
extern const char* const kTextServiceKeyNotDeleted;      // DELETE: the registry key stays
extern const char* const kTextConfigNotSaved;            // the registry save failed

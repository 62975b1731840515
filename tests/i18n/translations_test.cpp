/*
 * Pins the built-in translation table and translate, which maps a Russian source text into one of
 * six languages in the header order ru, en, uk, es, pt, el. parseTranslations reads
 * kTranslationTable into rows holding the source, one value per language with values[0] equal to
 * the source, and a TranslationPattern when the source has placeholders. As the cases show,
 * translate tries an exact row, then the first matching pattern in table order, translating
 * captures again up to a depth limit, and otherwise translates the part after the first ": "; each
 * line and a two-blank log-time prefix are handled apart. Plural choices, many threads, long input
 * and the pattern matcher against an equivalent regex are tested too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "core/base/text.h"
#include "core/settings/settings.h"
#include "core/settings/translations.h"
#include "core/settings/urls.h"
#include "core/update/update_run.h"

namespace kestrune {
namespace {

// One expected row: the Russian source exactly as the program builds it, placeholders included,
// and the English value a player must read. The list below holds all 389 rows in table order, so a
// row added, removed or moved in the table must be mirrored there in the same place.
struct SourceAndEnglish {
  const char* ru;
  const char* en;
};

// Every row of the built-in table in table order: the Russian source and the
// English text a player must see.
// clang-format off
const SourceAndEnglish kExpectedRows[] = {
    {"Регистрация", "Registration"},
    {"Сообщество", "Community"},
    {"Личный Кабинет", "Account"},
    {"Телеграм", "Telegram"},
    {"Поддержка", "Support"},
    {"Discord Поддержка", "Discord Support"},
    {"ИГРАТЬ", "PLAY"},
    {"Проверить обновления", "Check for updates"},
    {"Полная проверка", "Full check"},
    {"Стоп", "Stop"},
    {"Нет активной операции для остановки.", "No active operation to stop."},
    {"Остановить", "Stop"},
    {"Настройки", "Settings"},
    {"Журнал", "Log"},
    {"ИНФОРМАЦИЯ", "INFORMATION"},
    {"Время вернуться", "Time to return"},
    {"в свой мир", "to your world"},
    {"Ваш мир. Ваше приключение.", "Your world. Your adventure."},
    {"Настройки лаунчера", "Launcher settings"},
    {"Журнал обновления", "Update log"},
    {"Папка игрового клиента", "Game client folder"},
    {"Обзор", "Browse"},
    {"Одновременные загрузки (1–32)", "Simultaneous downloads (1–32)"},
    {"Потоки проверки (1–32)", "Verification threads (1–32)"},
    {"Хранить скачанные архивы", "Keep downloaded archives"},
    {"Быстрая повторная проверка", "Fast repeat verification"},
    {"Язык интерфейса", "Interface language"},
    {"Адреса обновлений и оформление устанавливает администрация сервера.", "Update addresses and appearance are set by the server administrator."},
    {"Сохранить", "Save"},
    {"Назад", "Back"},
    {"Выберите папку", "Select a folder"},
    {"Готов к работе", "Ready"},
    {"Ошибка", "Failed"},
    {"Проверка, загрузка и установка файлов", "Verify, download and install files"},
    {"Подготовка", "Preparing"},
    {"Получение настроек", "Loading settings"},
    {"Получение списка", "Loading file list"},
    {"Проверка файлов", "Verifying files"},
    {"Загрузка и установка", "Downloading and installing"},
    {"Готово", "Done"},
    {"Остановлено", "Stopped"},
    {"Останавливаю…", "Stopping…"},
    {"Останавливаю операцию…", "Stopping operation…"},
    {"Настройки сохранены", "Settings saved"},
    {"Операция завершена", "Operation completed"},
    {"Все файлы актуальны.", "All files are up to date."},
    {"Требуется обновить: {0} {0|файл|файла|файлов}", "{0} {0|file|files} to update"},
    {"Обновлён: {0}", "Updated: {0}"},
    {"Повтор {0}: {1}", "Retry {0}: {1}"},
    {"Игра запущена", "Game started"},
    {"Игровой клиент не найден: {0}", "Game client not found: {0}"},
    {"Не удалось запустить игру. Проверьте путь и права доступа.", "Could not start the game. Check the path and access permissions."},
    {"context canceled", "Operation canceled"},
    {"context deadline exceeded", "Connection timed out"},
    {"введите число от {0} до {1}", "enter a number from {0} to {1}"},
    {"{0}: введите число от {1} до {2}", "{0}: enter a number from {1} to {2}"},
    {"Windows не смог открыть файл или ссылку (код {0})", "Windows could not open the file or link (code {0})"},
    {"не удалось получить sets.cfg: {0}", "Could not load sets.cfg: {0}"},
    {"не удалось получить link.csv: {0}", "Could not load link.csv: {0}"},
    {"Сервер настроек недоступен; используется последняя сохранённая версия.", "Settings server unavailable; using the last saved version."},
    {"Не удалось сохранить кэш настроек: {0}", "Could not save settings cache: {0}"},
    {"Личные настройки не прочитаны: {0}", "Could not read preferences: {0}"},
    {"Фон недоступен: {0}", "Background unavailable: {0}"},
    {"Не удалось сохранить кэш проверки: {0}", "Could not save verification cache: {0}"},
    {"не удалось заменить файл; закройте игру: {0}", "Could not replace the file; close the game: {0}"},
    {"контрольная сумма архива не совпадает", "Archive checksum mismatch"},
    {"контрольная сумма файла не совпадает", "File checksum mismatch"},
    {"распакованный размер не совпадает", "Unpacked size mismatch"},
    {"неверный размер содержимого ZIP", "Invalid ZIP content size"},
    {"ожидается ровно один файл в ZIP", "ZIP must contain exactly one file"},
    {"ZIP содержит ссылку", "ZIP contains a symbolic link"},
    {"небезопасный файл кэша", "Unsafe cache file"},
    {"некорректный Content-Range", "Invalid Content-Range"},
    {"слишком много HTTP-перенаправлений", "Too many HTTP redirects"},
    {"перенаправление на ресурс вне sets.cfg заблокировано: {0}", "Redirect outside sets.cfg blocked: {0}"},
    {"список обновлений: HTTP {0}", "Update list: HTTP {0}"},
    {"архив: HTTP {0}", "Archive: HTTP {0}"},
    {"размер архива: получено {0}, ожидается {1}", "Archive size: received {0}, expected {1}"},
    {"link.csv превышает 64 МБ", "link.csv exceeds 64 MiB"},
    {"задайте manifest_url в sets.cfg", "Set manifest_url in sets.cfg"},
    {"задайте archive_url в sets.cfg", "Set archive_url in sets.cfg"},
    {"ссылка не указана в sets.cfg", "Link not set in sets.cfg"},
    {"неизвестная ссылка", "Unknown link"},
    {"ожидался файл: {0}", "Expected a file: {0}"},
    {"защищённый путь: {0}", "Protected path: {0}"},
    {"папка занята другой операцией: {0}", "Folder is busy with another operation: {0}"},
    {"{0}  •  {1}/с", "{0}  •  {1}/s"},
    {"{0} МБ", "{0} MiB"},
    {"{0} КБ", "{0} KiB"},
    {"{0} ГБ", "{0} GiB"},
    {"Укажите URL sets.cfg в Admin и подготовьте Launcher.exe для игроков.", "Set the sets.cfg URL in Admin and prepare Launcher.exe for players."},
    {"это шаблон лаунчера; в Admin откройте вкладку «Лаунчер», укажите URL sets.cfg и нажмите «Подготовить EXE»", "This is the launcher template. In Admin, open the Launcher tab, set the sets.cfg URL and prepare Launcher.exe."},
    {"конфиг должен быть UTF-8 и не больше 1 МБ", "Configuration must use UTF-8 and be no larger than 1 MiB"},
    {"конфиг пуст", "Configuration is empty"},
    {"укажите launcher_version=1", "Set launcher_version=1"},
    {"строка {0}: ожидается ключ=значение", "Line {0}: expected key=value"},
    {"строка {0}: недопустимый параметр {1}", "Line {0}: invalid setting {1}"},
    {"строка {0}: параметр {1} повторяется", "Line {0}: duplicate setting {1}"},
    {"строка {0} ({1}): неверное значение", "Line {0} ({1}): invalid value"},
    {"ошибка чтения конфига: {0}", "Configuration read error: {0}"},
    {"в sets.cfg нужен {0}", "sets.cfg requires {0}"},
    {"неподдерживаемая версия конфига", "Unsupported configuration version"},
    {"пути в конфиге не могут быть пустыми", "Configuration paths cannot be empty"},
    {"ожидается путь внутри папки лаунчера", "Expected a path inside the launcher folder"},
    {"папка кэша не может совпадать с клиентом", "Cache and client folders must be different"},
    {"список пытается заменить служебный файл: {0}", "File list attempts to replace a control file: {0}"},
    {"небезопасный относительный путь {0}", "Unsafe relative path {0}"},
    {"небезопасный путь {0}", "Unsafe path {0}"},
    {"зарезервированное имя {0}", "Reserved name {0}"},
    {"ссылка или junction в пути: {0}", "Symbolic link or junction in path: {0}"},
    {"превышен размер файла: {0}", "File size limit exceeded: {0}"},
    {"ожидается PNG/JPG/WebP до 8192 пикселей по стороне и 32 Мп", "Expected PNG/JPG/WebP up to 8192 pixels per side and 32 MP"},
    {"неверный путь клиента", "Invalid game client path"},
    {"неподдерживаемая личная настройка", "Unsupported personal preference"},
    {"Анимированный WebP не поддерживается; используйте статичное изображение", "Animated WebP is not supported; use a still image"},
    {"Не удалось прочитать фон", "Could not read the background image"},
    {"Неподдерживаемый размер фона", "Unsupported background image size"},
    {"Фон не найден; используется цвет темы", "Background image not found; using the theme color"},
    {"Фон больше 64 МБ; используется цвет темы", "Background image is larger than 64 MiB; using the theme color"},
    {"HTTP перенаправляет обратно на недоступный HTTPS", "HTTP redirects back to unavailable HTTPS"},
    {"нет HTTP-адреса для резервной загрузки", "No HTTP address for fallback download"},
    {"не удалось получить файл", "Could not retrieve the file"},
    {"Обновление лаунчера", "Updating launcher"},
    {"Доступна версия {0}. Автообновление не удалось. Нажмите «Проверить обновления».", "Version {0} is available. Automatic update failed. Click “Check for updates”."},
    {"не указан launcher_url", "launcher_url is not set"},
    {"неверный launcher_sha256; подготовьте EXE через Admin", "Invalid launcher_sha256; prepare the EXE using Admin"},
    {"неверный launcher_size; подготовьте EXE через Admin", "Invalid launcher_size; prepare the EXE using Admin"},
    {"контрольная сумма EXE лаунчера не совпадает", "Launcher EXE checksum mismatch"},
    {"версия скачанного EXE {0} не совпадает с launcher_version={1}", "Downloaded EXE version {0} does not match launcher_version={1}"},
    {"неверный размер или тип EXE лаунчера", "Invalid launcher EXE size or file type"},
    {"небезопасный путь лаунчера", "Unsafe launcher path"},
    {"лаунчер не закрылся для замены EXE", "Launcher did not exit for EXE replacement"},
    {"Получение фона", "Loading background"},
    {"Предпросмотр: обновление файлов и запуск игры отключены.", "Preview: file updates and game launch are disabled."},
    {"[адрес сервера]", "[server address]"},
    {"Размер окна по умолчанию", "Default window size"},
    {"Повторить загрузку", "Retry loading"},
    {"Не удалось загрузить настройки", "Could not load settings"},
    {"Ошибка обработки окна. Перезапустите программу.", "Window processing failed. Restart the application."},
    {"путь не в кодировке UTF-8: {0}", "Path is not valid UTF-8: {0}"},
    {"link.csv: строка {0}, позиция {1}: {2}", "link.csv: line {0}, column {1}: {2}"},
    {"link.csv: строка {0}: {1}", "link.csv: line {0}: {1}"},
    {"архив повреждён: контрольная сумма CRC-32 не совпадает", "Archive is damaged: CRC-32 checksum mismatch"},
    {"архив сжат неподдерживаемым методом", "Archive uses an unsupported compression method"},
    {"архив зашифрован; зашифрованные архивы не поддерживаются", "Archive is encrypted; encrypted archives are not supported"},
    {"архив повреждён или обрезан", "Archive is damaged or truncated"},
    {"не удалось прочитать архив", "Could not read the archive"},
    {"имя файла слишком длинное для папки: {0}", "File name too long for the folder: {0}"},
    {"время ожидания истекло", "Connection timed out"},
    {"повреждён адрес настроек в Launcher.exe", "The settings address in Launcher.exe is damaged"},
    {"папка LocalAppData не задана", "The LocalAppData folder is not set"},
    {"Ссылка не открыта: это не адрес http(s)", "Link not opened: it is not an http(s) address"},
    {"{0}: допустимо от {1} до {2}", "{0}: allowed from {1} to {2}"},
    {"{0}: нет права записи в папку {1}", "{0}: no permission to write to the folder {1}"},
    {"нет права записи в папку лаунчера {0}", "No permission to write to the launcher folder {0}"},
    {"нет права записи в папку {0}", "No permission to write to the folder {0}"},
    {"{0}; пробую следующее зеркало", "{0}; trying the next mirror"},
    {"нужен EXE лаунчера для Windows x64", "A Windows x64 launcher EXE is required"},
    {"небезопасные пути замены лаунчера", "Unsafe launcher replacement paths"},
    {"{0}; восстановление: {1}; резервная копия: {2}", "{0}; restore: {1}; backup copy: {2}"},
    {"настройки получены без проверенного HTTPS; лаунчер не обновляется автоматически", "Settings were not received over verified HTTPS; the launcher is not updated automatically"},
    {"Перезагрузить admin.cfg", "Reload admin.cfg"},
    {"Перезагрузка предпросмотра…", "Reloading preview…"},
    {"не удалось загрузить иконку предпросмотра", "Could not load the preview icon"},
    {"Не удалось перезагрузить admin.cfg: {0}", "Could not reload admin.cfg: {0}"},
    {"время подключения истекло", "Timed out connecting to the server"},
    {"время установки TLS-соединения истекло", "Timed out setting up the secure (TLS) connection"},
    {"время ожидания ответа сервера истекло", "Timed out waiting for the server’s response"},
    {"сервер не прислал ответ", "The server sent no response"},
    {"неподдерживаемый старый format_version", "Unsupported old format_version"},
    {"сервер не найден", "Server not found"},
    {"не удалось подключиться к серверу", "Could not connect to the server"},
    {"соединение с сервером прервано", "The connection to the server was interrupted"},
    {"сертификат сервера не прошёл проверку", "The server’s certificate failed verification"},
    {"не удалось установить защищённое соединение", "Could not establish a secure connection"},
    {"ошибка сети", "Network error"},
    {"пустой путь", "Empty path"},
    {"запуск программы: {0}", "Starting the program: {0}"},
    {"{0} ({1}): неверное значение", "{0} ({1}): invalid value"},
    {"{0}: для шаблона с %s заполните hosts", "{0}: fill in hosts for a template with %s"},
    {"{0}: используйте один %s вместо хоста, например https://%s/upd/file", "{0}: use a single %s in place of the host, for example https://%s/upd/file"},
    {"{0}: слишком большой список адресов после подстановки hosts", "{0}: the address list is too large after substituting hosts"},
    {"HTTP-метод не поддерживается: {0}", "HTTP method not supported: {0}"},
    {"HTTPS не ответил за отведённое время", "HTTPS did not answer in time"},
    {"force должен быть 0 или 1: {0}", "force must be 0 or 1: {0}"},
    {"hosts: ожидается домен или IP с необязательным портом, без схемы и пути; разделитель только ;", "hosts: expected a domain or IP with an optional port, without scheme or path; separate hosts with ; only"},
    {"keep_existing_files: перечисляйте пути в одной строке только через ; (запятые не поддерживаются)", "keep_existing_files: list the paths on one line separated only by ; (commas are not supported)"},
    {"launcher_version: от 1 до 64 символов A–Z, a–z, 0–9, точки, дефисы и подчёркивания", "launcher_version: 1 to 64 characters A–Z, a–z, 0–9, dots, hyphens and underscores"},
    {"link.csv: нет колонки {0}", "link.csv: no {0} column"},
    {"кавычка в поле без кавычек", "Quote inside an unquoted field"},
    {"лишняя или недостающая кавычка в поле в кавычках", "Extra or missing quote in a quoted field"},
    {"link.csv: файл пуст", "link.csv: the file is empty"},
    {"link.csv: число колонок в строке {0}", "link.csv: wrong number of columns in line {0}"},
    {"rename {0}: недопустимый символ NUL в пути", "rename {0}: NUL character in the path"},
    {"settings_url: адрес должен занимать одну строку длиной до 8192 байт", "settings_url: the address must be one line of at most 8192 bytes"},
    {"settings_url: укажите полный адрес без %s; зеркала задаются повторением settings_url", "settings_url: give the full address without %s; mirrors are set by repeating settings_url"},
    {"в EXE нет записи о сборке", "The EXE has no build record"},
    {"в EXE отсутствует версия; используйте новый Launcher.template.exe", "The EXE has no version; use a new Launcher.template.exe"},
    {"в хранилище Windows нет доверенных корневых сертификатов", "The Windows certificate store has no trusted root certificates"},
    {"данные за пределами файла", "Data beyond the end of the file"},
    {"данные секции {0} за пределами файла", "Data of section {0} beyond the end of the file"},
    {"дополнительный заголовок слишком короткий", "Optional header too short"},
    {"дублирующийся путь: {0}", "Duplicate path: {0}"},
    {"запуск {0}", "Starting {0}"},
    {"изображение WebP повреждено", "The WebP image is damaged"},
    {"изображение повреждено", "The image is damaged"},
    {"конфликт файла и папки: {0}", "File and folder conflict: {0}"},
    {"начертание: bold, semibold или пустое значение", "Weight: bold, semibold or empty"},
    {"не удалось настроить HTTP-запрос", "Could not set up the HTTP request"},
    {"не удалось начать HTTP-запрос", "Could not start the HTTP request"},
    {"не удалось разобрать адрес перенаправления", "Could not read the redirect address"},
    {"не удалось создать HTTP-соединение", "Could not create the HTTP connection"},
    {"неверное %-кодирование в адресе архивов {0}", "Invalid %-encoding in the archive address {0}"},
    {"неверное значение", "Invalid value"},
    {"неверное число каталогов данных", "Invalid number of data directories"},
    {"неверный PE-файл: {0}", "Invalid PE file: {0}"},
    {"неверный SHA-256", "Invalid SHA-256"},
    {"неверный SHA-256 архива", "Invalid archive SHA-256"},
    {"неверный xxHash64: {0}", "Invalid xxHash64: {0}"},
    {"неверный индекс частей файла (строка {0})", "Invalid chunk index (line {0})"},
    {"неверный размер архива: {0}", "Invalid archive size: {0}"},
    {"неверный размер: {0}", "Invalid size: {0}"},
    {"неверный уровень сжатия: {0}", "Invalid compression level: {0}"},
    {"недопустимый HTTP-заголовок: {0}", "Invalid HTTP header: {0}"},
    {"неизвестный тип дополнительного заголовка {0}", "Unknown optional header type {0}"},
    {"неизвестный формат изображения", "Unknown image format"},
    {"некорректный HTTP-адрес: {0}", "Invalid HTTP address: {0}"},
    {"некорректный адрес перенаправления: {0}", "Invalid redirect address: {0}"},
    {"неоднозначная версия EXE", "Ambiguous EXE version"},
    {"неожиданный конец файла", "Unexpected end of file"},
    {"нет дополнительного заголовка", "No optional header"},
    {"нет заголовка MZ", "No MZ header"},
    {"нет подписи PE", "No PE signature"},
    {"ожидается HTTP(S) URL без логина и пароля: {0}", "Expected an HTTP(S) URL without user name and password: {0}"},
    {"ожидается Windows EXE: {0}", "Expected a Windows EXE: {0}"},
    {"ожидается цвет;шрифт;размер[;bold или semibold]", "Expected color;font;size[;bold or semibold]"},
    {"ожидается шаблон игрового лаунчера", "Expected a game launcher template"},
    {"операция не запускалась", "The operation was not started"},
    {"операция уже выполняется", "An operation is already running"},
    {"открытие {0}", "Opening {0}"},
    {"повреждён заголовок изображения WebP", "The WebP image header is damaged"},
    {"повреждён заголовок изображения", "The image header is damaged"},
    {"размер шрифта: целое число от 6 до 96", "Font size: a whole number from 6 to 96"},
    {"секция {0} слишком велика", "Section {0} is too large"},
    {"слишком большой список файлов", "The file list is too large"},
    {"список settings_url превышает 1 МБ", "The settings_url list exceeds 1 MiB"},
    {"список файлов пуст; проверьте папку клиента и исключения", "The file list is empty; check the client folder and the exclusions"},
    {"строка {0} длиннее {1} байт", "Line {0} is longer than {1} bytes"},
    {"строка {0}: неверный параметр FTP", "Line {0}: invalid FTP setting"},
    {"строка {0}: номер FTP должен быть 1–32", "Line {0}: the FTP number must be 1–32"},
    {"таблица секций за пределами файла", "Section table beyond the end of the file"},
    {"тело HTTP-ответа уже закрыто", "The HTTP response body is already closed"},
    {"укажите хотя бы один settings_url", "Set at least one settings_url"},
    {"файл {0} больше {1} байт", "File {0} is larger than {1} bytes"},
    {"файл обрезан", "The file is truncated"},
    {"цвет: 6 символов RRGGBB, знак # необязателен", "Color: 6 characters RRGGBB, the # sign is optional"},
    {"шрифт: непустое имя до 31 символа без ; и управляющих символов", "Font: a non-empty name of up to 31 characters without ; or control characters"},
    {"путь к программе слишком длинный", "The program path is too long"},
    {"строка {0}", "Line {0}"},
    {"не задана переменная окружения AppData", "The AppData environment variable is not set"},
    {"подпись не подходит к файлу", "the signature does not match the file"},
    {"файл подписан неизвестным ключом", "the file is signed with an unknown key"},
    {"неверный формат подписи", "invalid signature format"},
    {"неверный формат открытого ключа", "invalid public key format"},
    {"неверный формат секретного ключа", "invalid secret key format"},
    {"неверный пароль секретного ключа", "wrong password for the secret key"},
    {"не удалось инициализировать libsodium", "Could not initialise libsodium"},
    {"недостаточно памяти для расшифровки ключа", "not enough memory to decrypt the key"},
    {"комментарий подписи должен быть одной строкой", "the signature comment must be a single line"},
    {"подпись не содержит номера выпуска, имени файла и SHA-256", "the signature does not state the release serial, file name and SHA-256"},
    {"подпись относится к файлу {0}, ожидается {1}", "the signature is for the file {0}, expected {1}"},
    {"подпись относится к другой версии файла", "the signature is for another version of the file"},
    {"выпуск {0} старше уже принятого {1}: сервер отдаёт устаревший файл", "release {0} is older than the already accepted {1}: the server is serving an outdated file"},
    {"неверный срок действия подписи: {0}", "invalid signature expiry: {0}"},
    {"{0} не прошёл проверку подписи: {1}", "{0} failed the signature check: {1}"},
    {"нет подписи {0}: {1}", "no signature for {0}: {1}"},
    {"Настройки с сервера не прошли проверку подписи; используется последняя проверенная версия.", "The server's settings failed the signature check; using the last verified version."},
    {"Подпись настроек сервера истекла: игра доступна, новые файлы не устанавливаются.", "The signature of the server's settings has expired: the game can be played, no new files are installed."},
    {"Подпись списка файлов истекла: игра доступна, новые файлы не устанавливаются.", "The signature of the file list has expired: the game can be played, no new files are installed."},
    {"Не удалось запомнить номер выпуска: {0}", "Could not remember the release serial: {0}"},
    {"настройки не подтверждены действующей подписью; лаунчер не обновляется автоматически", "the settings are not confirmed by a valid signature; the launcher is not updated automatically"},
    {"в лаунчер записывается не больше {0} открытых ключей", "a launcher carries at most {0} public keys"},
    {"Подпись сохранена: {0}", "Signature saved: {0}"},
    {"ключ подписи не создан: kestrune-cli keys generate ADMIN_CFG", "no signing key yet: kestrune-cli keys generate ADMIN_CFG"},
    {"ключ подписи уже есть; сохраните его (keys export) и повторите с --replace", "a signing key already exists; back it up (keys export) and repeat with --replace"},
    {"неверный формат файла ключа подписи", "invalid format of the signing key file"},
    {"ключ подписи не читается ({0}): {1}", "the signing key cannot be read ({0}): {1}"},
    {"ключ подписи не читается; файл отложен как {0}: {1}", "the signing key cannot be read; the file was set aside as {0}: {1}"},
    {"ключ подписи создан", "signing key created"},
    {"ключ подписи загружен", "signing key imported"},
    {"ключ подписи выгружен: {0}", "signing key exported: {0}"},
    {"пароль пуст; ключ без пароля не выгружается", "the password is empty; a key is never exported without one"},
    {"не больше {0} открытых ключей", "at most {0} public keys"},
    {"срок действия подписи: число дней от 0 до 36500", "signature lifetime: a number of days from 0 to 36500"},
    {"Ключ подписи…", "Signing key…"},
    {"Секретный ключ хранится в профиле Windows (защита данных Windows) и не попадает в admin.cfg и журналы. Упаковка, публикация и «Сохранить sets.cfg» подписывают link.csv и sets.cfg автоматически; «Подготовить EXE» записывает открытый ключ в лаунчер. Выгрузка сохраняет ключ в файл minisign, защищённый паролем, для резервной копии.", "The secret key is kept in your Windows profile (Windows data protection) and never goes into admin.cfg or the logs. Packing, publishing and “Save sets.cfg” sign link.csv and sets.cfg automatically; “Build EXE” writes the public key into the launcher. Export saves the key as a password-protected minisign file for a backup."},
    {"Пароль файла ключа (для выгрузки и загрузки)", "Key file password (for export and import)"},
    {"Создать ключ", "Create key"},
    {"Выгрузить ключ…", "Export key…"},
    {"Загрузить ключ…", "Import key…"},
    {"Ключ подписи выпусков: {0}. Открытый ключ: {1}", "Release signing key: {0}. Public key: {1}"},
    {"Ключ подписи не создан: выпуски не подписываются, готовый EXE не проверяет подписи.", "No signing key yet: releases are not signed, and a built EXE checks no signatures."},
    {"Ключ minisign", "minisign key"},
    {"Ключ подписи создан: {0}", "Signing key created: {0}"},
    {"Ключ подписи выгружен: {0}", "Signing key exported: {0}"},
    {"Ключ подписи загружен: {0}", "Signing key imported: {0}"},
    {"соединение с сервером потеряно", "Connection to the server was lost"},
    {"нет цели публикации ftp.{0} в admin.cfg", "admin.cfg has no publish target ftp.{0}"},
    {"цель публикации ftp.{0} выключена (ftp.{1}.enabled=false); чтобы работать с ней, включите её или укажите это явно (--include-disabled)", "Publish target ftp.{0} is switched off (ftp.{1}.enabled=false); switch it on or ask for it explicitly (--include-disabled)"},
    {"не удалось прочитать link.csv; сначала создайте патч: {0}", "Could not read link.csv; create a patch first: {0}"},
    {"{0}: не удалось записать историю публикаций: {1}", "{0}: could not write the publish history: {1}"},
    {"{0}: загружено архивов: {1} ({2}), пропущено (уже на сервере): {3}", "{0}: archives uploaded: {1} ({2}), skipped (already on the server): {3}"},
    {"Опубликовано на целей: {0}. Загружено архивов: {1} ({2}), пропущено: {3}.", "Published to targets: {0}. Archives uploaded: {1} ({2}), skipped: {3}."},
    {"Публикация: {0}", "Publishing: {0}"},
    {"{0}: нужно загрузить архивов: {1} ({2}), уже на сервере: {3}", "{0}: archives to upload: {1} ({2}), already on the server: {3}"},
    {"{0} опубликован: {1}", "{0} published: {1}"},
    {"{0} опубликован последним: {1}", "{0} published last: {1}"},
    {"SFTP: не удалось вернуть прежний {0}; он сохранён как {1}, новый файл как {2}", "SFTP: could not put back the old {0}; it is kept as {1}, the new file as {2}"},
    {"SFTP: сервер не отвечает {0} с", "SFTP: the server has not answered for {0} s"},
    {"SFTP: неожиданный ответ сервера", "SFTP: unexpected reply from the server"},
    {"SFTP: повреждённый ответ сервера", "SFTP: damaged reply from the server"},
    {"SFTP: не удалось создать {0}: {1}", "SFTP: could not create {0}: {1}"},
    {"SFTP: не удалось удалить {0}: {1}", "SFTP: could not remove {0}: {1}"},
    {"SFTP: не удалось открыть папку {0}: {1}", "SFTP: could not open the folder {0}: {1}"},
    {"SFTP: не удалось прочитать папку {0}: {1}", "SFTP: could not read the folder {0}: {1}"},
    {"SFTP: не удалось записать {0}: {1}", "SFTP: could not write {0}: {1}"},
    {"SFTP: не удалось закрыть {0}: {1}", "SFTP: could not close {0}: {1}"},
    {"SFTP: не удалось создать папку {0}: {1}", "SFTP: could not create the folder {0}: {1}"},
    {"папка архивов", "Output folder"},
    {"link.csv не читается; очистка отменена: {0}", "link.csv cannot be read; pruning was cancelled: {0}"},
    {"{0}: удалено архивов: {1} ({2}), оставлено: {3}", "{0}: archives removed: {1} ({2}), kept: {3}"},
    {"{0}: будет удалено архивов: {1} ({2}), останется: {3}", "{0}: archives to remove: {1} ({2}), to keep: {3}"},
    {"удалён {0}", "Removed {0}"},
    {"будет удалён {0}", "Would remove {0}"},
    {"{0}: возраст {1} неизвестен, архив оставлен", "{0}: the age of {1} is unknown; the archive is kept"},
    {"Архивы названы по путям файлов (archive_layout=path): публикация заменяет их на месте, и игроки посреди обновления могут получить чужой архив. Чтобы архивы назывались по содержимому, задайте archive_layout=content в admin.cfg и создайте патч заново.", "Archives are named by file path (archive_layout=path): a publish replaces them in place, and players in the middle of an update can receive an archive of another list. To name archives by content, set archive_layout=content in admin.cfg and create the patch again."},
    {"путь link.csv конфликтует с папкой архивов {0}", "The link.csv path conflicts with the archive folder {0}"},
    {"link.csv изменился на диске после загрузки (новый патч или другое окно); изменения не сохранены, список перечитан", "link.csv changed on disk after it was loaded (a new patch or another window); the changes were not saved and the list was read again"},
    {"запись о публикациях повреждена: {0}", "The publish record is damaged: {0}"},
    {"пароль ftp.{0} не является текстом UTF-8; ничего не сохранено", "The password of ftp.{0} is not UTF-8 text; nothing was saved"},
    {"файл сохранённых паролей не сохранён: прежний файл не читается и его не удалось отложить: {0}", "The stored passwords were not saved: the earlier file cannot be read and could not be set aside: {0}"},
    {"пароль длиннее 4096 байт; ничего не сохранено (проверьте, что подан один пароль)", "The password is longer than 4096 bytes; nothing was saved (check that one password was given)"},
    {"пароль не является текстом UTF-8; ничего не сохранено (подайте его в UTF-8, например из файла в этой кодировке)", "The password is not UTF-8 text; nothing was saved (give it in UTF-8, for example from a file in that encoding)"},
    {"незавершённая подготовка EXE не читается ({0}); удалите этот файл, проверьте admin.cfg и sets.cfg и подготовьте EXE заново", "An interrupted EXE build cannot be read ({0}); delete that file, check admin.cfg and sets.cfg and build the EXE again"},
    {"не удалось завершить прерванную подготовку EXE: {0}", "Could not finish an interrupted EXE build: {0}"},
    {"archive_layout: допустимо content или path", "archive_layout: content or path allowed"},
    {"Показать лишние архивы", "Show unneeded archives"},
    {"Удалить лишние архивы", "Remove unneeded archives"},
    {"Предел скорости, МиБ/с (0 — нет)", "Speed limit, MiB/s (0 = none)"},
    {"неверная скорость: {0} (например 500K или 8M)", "invalid rate: {0} (for example 500K or 8M)"},
    {"Будет загружено: {0}", "To download: {0}"},
    {"Нужно места на диске {0}: {1}", "Disk space needed on {0}: {1}"},
    {"недостаточно места на диске {0}: нужно {1}, свободно {2}, не хватает {3}",
     "Not enough space on drive {0}: {1} needed, {2} free, {3} missing"},
    {"{0} Б", "{0} B"},
    {"Удалён файл, которого нет в патче: {0}",
     "Removed a file the patch no longer contains: {0}"},
    {"Не удалось удалить файл, которого нет в патче: {0}",
     "Could not remove a file the patch no longer contains: {0}"},
    {"Удалено файлов, которых нет в патче: {0}",
     "Files removed that the patch no longer contains: {0}"},
    {"Готово. Удалено файлов, которых нет в патче: {0}",
     "Done. Files removed that the patch no longer contains: {0}"},
    {"managed_paths: только пути внутри папки клиента, без .. и без диска: {0}",
     "managed_paths: only paths inside the client folder, without .. and without a drive: {0}"},
    {"Внимание: {0}={1} удалит у игроков файлы, которых нет в патче и которые игроки часто меняют ({2}). Сузьте шаблон или добавьте эти файлы в keep_existing_files.",
     "Warning: {0}={1} will remove from players' folders files the patch does not contain and players often change ({2}). Narrow the pattern or add these files to keep_existing_files."},
    {"не задана переменная окружения {0} (ftp.{1}.password_environment_variable); либо сохраните пароль командой kestrune-cli passwords set \"{2}\" {3} или в поле «Пароль» консоли",
     "The environment variable {0} is not set (ftp.{1}.password_environment_variable); or store the password with kestrune-cli passwords set \"{2}\" {3} or in the console's Password field"},
    {"нет пароля для ftp.{0}: сохраните его командой kestrune-cli passwords set \"{1}\" {2} или в поле «Пароль» консоли, либо задайте ftp.{3}.password_environment_variable",
     "No password for ftp.{0}: store it with kestrune-cli passwords set \"{1}\" {2} or in the console's Password field, or set ftp.{3}.password_environment_variable"},
    {"для SFTP ftp.{0} нужен пароль или ключ: сохраните пароль командой kestrune-cli passwords set \"{1}\" {2} или в поле «Пароль» консоли, либо задайте password_environment_variable или private_key_file этой цели",
     "SFTP ftp.{0} needs a password or a key: store the password with kestrune-cli passwords set \"{1}\" {2} or in the console's Password field, or set this target's password_environment_variable or private_key_file"},
    {"admin.cfg сохранён, но сохранённые пароли не перенесены к новым данным целей: {0}",
     "admin.cfg was saved, but the stored passwords were not moved to the targets' new details: {0}"},
    {"Пароль шифруется средствами Windows и сохраняется отдельно от admin.cfg.",
     "The password is encrypted by Windows and kept apart from admin.cfg."},
    {"Пароль берётся из переменной окружения {0} (ftp.{1}.password_environment_variable). Пароль, сохранённый здесь, заменит её.",
     "The password comes from the environment variable {0} (ftp.{1}.password_environment_variable). A password saved here takes its place."},
    {"Пароль из поля используется вместо переменной окружения {0} (ftp.{1}.password_environment_variable).",
     "The password in the field is used instead of the environment variable {0} (ftp.{1}.password_environment_variable)."},
    {"допустимо ftp, ftps или sftp",
     "ftp, ftps or sftp allowed"},
    {"имя или адрес сервера без «/», «\\» и переводов строки",
     "a server name or address without «/», «\\» or line breaks"},
    {"ожидается отпечаток SHA256:… (43 знака Base64), как его печатает ssh-keygen -lf",
     "expected a fingerprint SHA256:… (43 Base64 characters), as ssh-keygen -lf prints it"},
    {"аргумент {0}: {1}: {2}",
     "argument {0}: {1}: {2}"},
    {"Пауза",
     "Pause"},
    {"Продолжить",
     "Resume"},
    {"Приостанавливаю загрузку…",
     "Pausing the download…"},
    {"Загрузка приостановлена",
     "Download paused"},
    {"Будет удалён файл, которого нет в патче: {0}",
     "A file the patch no longer contains will be removed: {0}"},
    {"Будет удалено файлов, которых нет в патче: {0}",
     "Files to be removed that the patch no longer contains: {0}"},
    {"иконка: файл не является картинкой PNG; сохраните её в формате PNG (лучше 256×256)",
     "Icon: the file is not a PNG picture; save it as PNG (256×256 is best)"},
    {"иконка {0}×{1} пикселей слишком мала: на рабочем столе и в проводнике она будет размытой; лучше PNG 256×256",
     "The {0}×{1} pixel icon is too small: it will look blurry on the desktop and in Explorer; a 256×256 PNG is best"},
    {"папку для готового EXE не удалось создать или в неё нельзя записать: {0}",
     "The folder for the built EXE could not be created or cannot be written: {0}"},
    {"папку для архивов не удалось создать или в неё нельзя записать: {0}",
     "The archive folder could not be created or cannot be written: {0}"},
    {"Новых архивов нет: все уже на серверах (пропущено: {0}), заменён только link.csv. Если клиент менялся, сначала создайте патч.",
     "No new archives: all were already on the servers (skipped: {0}); only link.csv was replaced. If the client changed, create a patch first."},
    {"неверный SHA-256 индекса частей: {0}",
     "Invalid chunk index SHA-256: {0}"},
    {"повреждённая часть файла",
     "Damaged file chunk"},
    {"повреждён объект хранилища частей {0}; удалите его и создайте патч заново",
     "Damaged chunk store object {0}; delete it and create the patch again"},
    {"Хранилище частей: записано частей: {0} ({1}), уже были в хранилище: {2}; индексов файлов: {3}.",
     "Chunk store: chunks written: {0} ({1}), already in the store: {2}; file indexes: {3}."},
    {"{0}: нужно загрузить частей и индексов: {1} ({2}), уже на сервере: {3}",
     "{0}: chunks and indexes to upload: {1} ({2}), already on the server: {3}"},
    {"повреждено хранилище частей (файл {0}); пересоздайте патч",
     "The chunk store is damaged (file {0}); create the patch again"},
    {"Хранилище частей: загружено частей: {0}, индексов: {1} ({2}), уже на серверах: {3}.",
     "Chunk store: chunks uploaded: {0}, indexes: {1} ({2}), already on the servers: {3}."},
};
// clang-format on

std::multiset<std::string> placeholdersOf(const std::string& text) {
  // A multiset keeps counts, so a translation that drops, doubles or renumbers a placeholder
  // compares unequal, and {0}:{1}:{0} differs from {0}:{1}. Plural choices such as {0|file|files}
  // are not counted, since only digits may stand between the braces.
  std::multiset<std::string> found;
  // A function-local static is built once, even when several threads make the first call at the
  // same time.
  static const std::regex placeholder(R"(\{[0-9]+\})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
       it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

// Each row is compared with the expected list at the same index, which also fixes the row order
// that the first-pattern-wins rule in translate depends on.
TEST(TranslationTable, LoadsEveryRowInOrderWithTheEnglishTexts) {
  // Parsing the embedded table must succeed before any row is read here.
  ASSERT_TRUE(loadTranslations());
  const auto& rows = translationRows();
  ASSERT_EQ(rows.size(), std::size(kExpectedRows));
  // 389 is pinned separately so the expected list cannot shrink along with the table unnoticed.
  ASSERT_EQ(rows.size(), 389u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The trace gives a 1-based row number and the source, enough to find the row in the table.
    SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + rows[i].source);
    EXPECT_EQ(rows[i].source, kExpectedRows[i].ru);
    // Column 0 is the Russian column and holds the source itself.
    EXPECT_EQ(rows[i].values[0], rows[i].source);
    EXPECT_EQ(rows[i].values[1], kExpectedRows[i].en);
    // What a player in English sees for the bare source.
    EXPECT_EQ(translate("en", kExpectedRows[i].ru), kExpectedRows[i].en);
  }
}

// Every column is checked against its source for the properties translate needs when it
// substitutes captures and splits the table into fields.
TEST(TranslationTable, EveryRowHasSixTextsWithTheSourcePlaceholders) {
  const auto& rows = translationRows();
  // insert reports false for a source already seen, which flags a duplicate row.
  std::set<std::string> sources;
  int patterned = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    EXPECT_TRUE(sources.insert(row.source).second) << "source occurs twice";
    // The placeholders every translation must carry, with counts: "{0}; восстановление: {1};
    // резервная копия: {2}" needs exactly one each of {0}, {1} and {2} in all six columns.
    const auto want = placeholdersOf(row.source);
    for (std::size_t c = 0; c < row.values.size(); ++c) {
      // Column c belongs to kSupportedLanguages[c], so the trace names the language of a failing
      // value.
      SCOPED_TRACE(std::string(kSupportedLanguages[c]));
      // An empty value is never allowed, even where a language could reuse the source.
      EXPECT_FALSE(row.values[c].empty());
      EXPECT_EQ(placeholdersOf(row.values[c]), want);
      // Tabs separate the columns when the table is parsed, so a tab inside a value would split
      // it.
      EXPECT_EQ(row.values[c].find('\t'), std::string::npos);
      // A value must equal its trimmed form: no leading or trailing blanks.
      EXPECT_EQ(TrimSpace(row.values[c]), row.values[c]);
    }
    // A row has a pattern exactly when its source contains {0}: "Обновлён: {0}" has one, while
    // "Готово" has none and is reached only by exact lookup.
    EXPECT_EQ(row.pattern.has_value(), row.source.find("{0}") != std::string::npos);
    if (row.pattern)
      ++patterned;
  }
  // 161 of the 389 rows are patterns; a new patterned row must raise this count.
  EXPECT_EQ(patterned, 161);
}

TEST(TranslationTable, TextFormatIsCommentHeaderAndTabSeparatedLines) {
  // The raw embedded text, before parsing.
  std::string_view table = kTranslationTable;
  ASSERT_FALSE(table.empty());
  // The header is a comment naming the column order that values follows.
  EXPECT_TRUE(table.starts_with("# ru\ten\tuk\tes\tpt\tel\n"));
  EXPECT_EQ(table.back(), '\n');
  // No carriage return appears anywhere, so every line ends in a bare line feed.
  EXPECT_EQ(table.find('\r'), std::string_view::npos);
  std::size_t lines = std::count(table.begin(), table.end(), '\n');
  // 390 line feeds are the header plus one per row: the table has no blank or extra comment lines,
  // and its last row ends with a line feed.
  EXPECT_EQ(lines, 390u);
}

TEST(TranslationTable, FullyGivenRowsAreExact) {
  // Five rows written out in all six columns, in header order ru, en, uk, es, pt, el; the unit and
  // speed rows show the Ukrainian and Greek columns keeping their own unit letters.
  const std::array<std::array<const char*, 6>, 5> rows = {{
      {"[адрес сервера]", "[server address]", "[адреса сервера]", "[dirección del servidor]",
       "[endereço do servidor]", "[διεύθυνση διακομιστή]"},
      {"ИГРАТЬ", "PLAY", "ГРАТИ", "JUGAR", "JOGAR", "ΠΑΙΞΤΕ"},
      {"{0}  •  {1}/с", "{0}  •  {1}/s", "{0}  •  {1}/с", "{0}  •  {1}/s", "{0}  •  {1}/s",
       "{0}  •  {1}/δ"},
      {"{0} МБ", "{0} MiB", "{0} МіБ", "{0} MiB", "{0} MiB", "{0} MiB"},
      {"context canceled", "Operation canceled", "Операцію скасовано", "Operación cancelada",
       "Operação cancelada", "Η λειτουργία ακυρώθηκε"},
  }};
  for (const auto& want : rows) {
    // Rows are found by source rather than index, so these checks hold wherever the row sits.
    auto row = std::find_if(translationRows().begin(), translationRows().end(),
                            [&](const translation& t) { return t.source == want[0]; });
    // ASSERT stops before the end iterator would be dereferenced.
    ASSERT_NE(row, translationRows().end()) << want[0];
    for (std::size_t c = 0; c < 6; ++c)
      EXPECT_EQ(row->values[c], want[c]) << want[0];
  }
}

// The captions of the link buttons and the default subtitle are the same
// texts as the built-in settings defaults, in every language.
TEST(TranslationTable, AgreesWithTheBuiltInDefaults) {
  // The link captions and subtitle in Defaults must equal what translate gives for their Russian
  // sources in every language, so changing one side alone fails here.
  const Settings defaults = Defaults();
  for (std::string_view code : kSupportedLanguages) {
    SCOPED_TRACE(std::string(code));
    const LinkText& captions = defaults.LinkTexts.at(std::string(code));
    EXPECT_EQ(translate(code, "Регистрация"), captions.Registration);
    EXPECT_EQ(translate(code, "Личный Кабинет"), captions.Account);
    EXPECT_EQ(translate(code, "Сообщество"), captions.Community);
    EXPECT_EQ(translate(code, "Телеграм"), captions.Telegram);
    EXPECT_EQ(translate(code, "Поддержка"), captions.Support);
    EXPECT_EQ(translate(code, "Discord Поддержка"), captions.DiscordSupport);
    EXPECT_EQ(translate(code, "Ваш мир. Ваше приключение."),
              defaults.Texts.at(std::string(code)).Subtitle);
  }
}

TEST(TranslationTable, ReferencesToOtherTextsUseTheirTranslations) {
  // The self-update message names the check button by its caption.
  for (std::string_view code : kSupportedLanguages) {
    // The button caption as this language shows it.
    std::string button = translate(code, "Проверить обновления");
    std::string message = translate(code,
                                    "Доступна версия {0}. Автообновление не удалось. "
                                    "Нажмите «Проверить обновления».");
    // The message must quote that same caption, so the two translations have to be changed
    // together.
    EXPECT_NE(message.find(button), std::string::npos) << code;
  }
}

TEST(ParseTranslations, SkipsCommentsAndEmptyLinesAndRejectsMalformedRows) {
  // The input holds the header, an empty line, a plain row, a comment line whose two fields would
  // be a malformed row if it were not skipped, and a row with a placeholder.
  auto ok = parseTranslations(
      "# ru\ten\tuk\tes\tpt\tel\n\nа\tb\tc\td\te\tf\n# x\ty\n"
      "{0} к\t{0} k\t{0} k\t{0} k\t{0} k\t{0} k\n");
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].source, "а");
  EXPECT_EQ((*ok)[0].values[5], "f");
  // Only the second row contains {0}, so only it gets a pattern.
  EXPECT_FALSE((*ok)[0].pattern);
  EXPECT_TRUE((*ok)[1].pattern);
  // Five columns, seven columns, and six columns followed by a trailing tab, which makes an empty
  // seventh field; each is rejected with the same message.
  for (const char* bad : {"а\tb\tc\td\te\n", "а\tb\tc\td\te\tf\tg\n", "а\tb\tc\td\te\tf\t\n"}) {
    auto r = parseTranslations(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "invalid embedded translation row");
  }
}

TEST(Translate, FollowsTheDocumentedCases) {
  // A language code as given, including empty, auto and an unknown one, the input text and the
  // expected result.
  struct Case {
    const char* language;
    std::string text;
    std::string want;
  } cases[] = {
      {"en", "Готово", "Done"},
      {"ru", "Готово", "Готово"},
      {"ru", "строка 7: недопустимый параметр title", "строка 7: недопустимый параметр title"},
      {"xx", "Готово", "Done"},
      {"", "Готово", "Done"},
      {"auto", "Готово", "Done"},
      {"uk", "Готово", "Готово"},
      {"es", "ИГРАТЬ", "JUGAR"},
      {"en", "Повтор 2: ошибка", "Retry 2: ошибка"},
      {"en", "09:05:07  Готово", "09:05:07  Done"},
      {"en", "Готово\nСтоп", "Done\nStop"},
      {"en", "Готово\n\nСтоп\n", "Done\n\nStop\n"},
      {"en", "context canceled", "Operation canceled"},
      {"en", "context deadline exceeded", "Connection timed out"},
      {"en", "строка 7: недопустимый параметр title", "Line 7: invalid setting title"},
      {"en", "Обновлён: a.txt: контрольная сумма файла не совпадает",
       "Updated: a.txt: File checksum mismatch"},
      {"el", "12.5 МБ  •  3.0 МБ/с", "12.5 MiB  •  3.0 MiB/δ"},
      {"uk", "12.5 МБ  •  3.0 МБ/с", "12.5 МіБ  •  3.0 МіБ/с"},
      {"pt", "строка 3 (title): неверное значение", "Linha 3 (title): valor inválido"},
      // Captures are translated: a nested cancellation inside a wrapped error.
      {"es", "не удалось получить link.csv: context canceled",
       "No se pudo cargar link.csv: Operación cancelada"},
      // Neither exact nor a pattern: the part after the first ": " is translated.
      {"en", "http: context deadline exceeded", "http: Connection timed out"},
      // Engine texts a player meets when the disk or a mirror fails.
      {"en", "a/b.dat: нет права записи в папку C:\\Game\\a",
       "a/b.dat: no permission to write to the folder C:\\Game\\a"},
      {"uk", "http://m1/c: время ожидания истекло; пробую следующее зеркало",
       "http://m1/c: Час очікування з’єднання минув; пробую наступне дзеркало"},
      {"es", "timeout_seconds: допустимо от 5 до 3600", "timeout_seconds: se permite de 5 a 3600"},
      {"en", "a: b: Готово", "a: b: Done"},
      // Nothing to translate.
      {"en", "неизвестный текст", "неизвестный текст"},
      {"en", "", ""},
      // A log time is only recognised with its two blanks.
      {"en", "09:05:07 Готово", "09:05:07 Готово"},
      // A capture that looks like a placeholder is not substituted again.
      {"en", "Повтор {1}: x", "Retry {1}: x"},
      // The first pattern in table order wins when several match.
      {"en", "строка 1: недопустимый параметр x: параметр y повторяется",
       "Line 1: invalid setting x: параметр y повторяется"},
      // Captures nest: a retry of a failed update.
      {"en", "Обновлён: Повтор 1: Стоп", "Updated: Retry 1: Stop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate(c.language, c.text), c.want) << c.language << " " << c.text;
  }
}

// A count declines the word it counts by each language's rules: three forms
// in Russian and Ukrainian, two elsewhere (Portuguese counts 0 as one).
TEST(CountedWords, DeclineByEachLanguagesPluralRules) {
  // A count and the word each language shows after it in the files-to-update message.
  struct Case {
    std::int64_t n;
    const char* ru;
    const char* uk;
    const char* en;
    const char* es;
    const char* pt;
    const char* el;
  } cases[] = {
      {1, "файл", "файл", "file", "archivo", "arquivo", "αρχείο"},
      {2, "файла", "файли", "files", "archivos", "arquivos", "αρχεία"},
      {4, "файла", "файли", "files", "archivos", "arquivos", "αρχεία"},
      {5, "файлов", "файлів", "files", "archivos", "arquivos", "αρχεία"},
      {11, "файлов", "файлів", "files", "archivos", "arquivos", "αρχεία"},
      {12, "файлов", "файлів", "files", "archivos", "arquivos", "αρχεία"},
      {14, "файлов", "файлів", "files", "archivos", "arquivos", "αρχεία"},
      {21, "файл", "файл", "files", "archivos", "arquivos", "αρχεία"},
      {22, "файла", "файли", "files", "archivos", "arquivos", "αρχεία"},
      {25, "файлов", "файлів", "files", "archivos", "arquivos", "αρχεία"},
      {101, "файл", "файл", "files", "archivos", "arquivos", "αρχεία"},
      {111, "файлов", "файлів", "files", "archivos", "arquivos", "αρχεία"},
      {1002, "файла", "файли", "files", "archivos", "arquivos", "αρχεία"},
      {0, "файлов", "файлів", "files", "archivos", "arquivo", "αρχεία"},
  };
  for (const auto& c : cases) {
    const std::string n = std::to_string(c.n);
    SCOPED_TRACE(n);
    // What the update logs, and what a player of each language reads.
    const std::string logged = CountText(kFilesToUpdateText, c.n);
    EXPECT_EQ(logged, "Требуется обновить: " + n + " " + c.ru);
    EXPECT_EQ(translate("ru", logged), logged);
    // Each language picks its own form from the logged number: 21 is файл in Ukrainian but files
    // in English, and 0 is arquivo only in Portuguese.
    EXPECT_EQ(translate("uk", logged), "Потрібно оновити: " + n + " " + c.uk);
    EXPECT_EQ(translate("en", logged), n + " " + c.en + " to update");
    EXPECT_EQ(translate("es", logged), n + " " + c.es + " por actualizar");
    EXPECT_EQ(translate("pt", logged), n + " " + c.pt + " para atualizar");
    EXPECT_EQ(translate("el", logged), n + " " + c.el + " προς ενημέρωση");
    // The log-time prefix with its two blanks is kept and the rest translated as before.
    EXPECT_EQ(translate("en", "09:05:07  " + logged), "09:05:07  " + n + " " + c.en + " to update");
  }
  // A form a choice lacks is its last one; a capture that is no number takes
  // the last form too.
  EXPECT_EQ(CountText("{0} {0|a|b}", 5), "5 b");
  // -21 selects form 0, the form 21 takes in Russian.
  EXPECT_EQ(PluralForm("ru", -21), 0u);
}

// The third argument is the nesting depth to start from: depth 5 still translates and depth 6
// returns the text unchanged.
TEST(Translate, NestingStopsAfterFiveLevels) {
  EXPECT_EQ(translate("en", "Готово", 5), "Done");
  EXPECT_EQ(translate("en", "Готово", 6), "Готово");
  // Each ": " level counts one: the sixth nested level is left as it is.
  EXPECT_EQ(translate("en", "a: b: c: d: e: Готово"), "a: b: c: d: e: Done");
  EXPECT_EQ(translate("en", "a: b: c: d: e: f: Готово"), "a: b: c: d: e: f: Готово");
}

TEST(Translate, HandlesLongTextsWithoutDeepRecursion) {
  // The 200000-byte capture of "Обновлён: {0}" has no row, so it is copied through as it is.
  const std::string path(200000, 'a');
  EXPECT_EQ(translate("en", "Обновлён: " + path), "Updated: " + path);
  // The long path becomes the first capture of "{0}  •  {1}/с" and then of "{0} МБ"; only the
  // units change.
  EXPECT_EQ(translate("en", path + " МБ  •  1 КБ/с"), path + " MiB  •  1 KiB/s");
  // Colons with no blank after them give no ": " split and match no row, so 100000 of them come
  // back unchanged.
  const std::string noise(100000, ':');
  EXPECT_EQ(translate("en", noise), noise);
}

TEST(Translate, GivesTheSameResultsOnManyThreads) {
  // The single-thread result is the reference for four threads making 200 calls each on the same
  // nested text.
  const std::string want = translate("pt", "Обновлён: x: контрольная сумма архива не совпадает");
  std::vector<std::thread> threads;
  // Atomic so that concurrent increments from the threads are not lost.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (translate("pt", "Обновлён: x: контрольная сумма архива не совпадает") != want)
          ++wrong;
      }
    });
  }
  // Joining before reading the counter makes every thread's increments visible here.
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(wrong.load(), 0);
  // The reference is pinned too: "Обновлён: {0}" captures "x: контрольная сумма архива не
  // совпадает", and the part after its first ": " has an exact row.
  EXPECT_EQ(want, "Atualizado: x: A soma de verificação do arquivo compactado não confere");
}

// The pattern matcher against the regular expression it stands for: the
// source's text escaped, each placeholder a lazy group, anchored.
std::regex regexFor(std::string_view source) {
  // Builds the expression: "a{0}b" becomes a(.*?)b, and characters that regex syntax treats as
  // special are escaped. Only a digit 0 to 3 inside braces counts as a placeholder, so the {4} in
  // "{0} {4}" stays literal text \{4\}, and the matcher must treat it the same way.
  std::string re;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // i + 2 < size keeps the read of source[i + 2] inside the string.
    if (i + 2 < source.size() && source[i] == '{' && source[i + 2] == '}' && source[i + 1] >= '0' &&
        source[i + 1] <= '3') {
      re += "(.*?)";
      i += 2;
      continue;
    }
    if (std::string_view(R"(\^$.|?*+()[]{}/-)").find(source[i]) != std::string_view::npos) {
      re += '\\';
    }
    re += source[i];
  }
  // std::regex defaults to ECMAScript, where . does not match a carriage return, so no capture may
  // contain one; \r is in the test alphabet for that reason.
  return std::regex(re);
}

TEST(TranslationPattern, MatchesLikeTheLazyRegularExpression) {
  // Sources cover adjacent placeholders, a repeated {0}, numbers out of order, a literal {4} and a
  // repeated separator.
  const char* sources[] = {"{0}: {1}",  "{0}:{1}:{0}", "a{0}b",   "{0}{1}",
                           "x{1}y{0}z", "{0}",         "{0} {4}", "{0}a{1}a{2}"};
  // Braces and 4 let random texts hold placeholder-like sequences; colon and blank build the
  // separators the sources use.
  const char alphabet[] = {'a', 'b', ':', ' ', 'x', 'y', 'z', '\r', '{', '4', '}'};
  // A fixed seed gives the same texts on every run, so a printed failure can be reproduced.
  std::mt19937 random(12345);
  for (const char* source : sources) {
    TranslationPattern pattern(source);
    std::regex re = regexFor(source);
    for (int n = 0; n < 3000; ++n) {
      std::string text;
      // Lengths run from 0 to 8, the empty text included.
      int length = static_cast<int>(random() % 9);
      for (int i = 0; i < length; ++i)
        text += alphabet[random() % sizeof alphabet];
      std::vector<std::string_view> captures;
      std::smatch m;
      // regex_match must cover the whole text, as the pattern does.
      bool want = std::regex_match(text, m, re);
      ASSERT_EQ(pattern.Match(text, captures), want) << source << " on " << text;
      if (!want)
        continue;
      // m.size() counts the whole match as group 0, so captures has one entry per placeholder
      // occurrence: {0}:{1}:{0} gives three, the repeated {0} captured separately.
      ASSERT_EQ(captures.size(), m.size() - 1);
      for (std::size_t g = 0; g < captures.size(); ++g) {
        // Lazy groups take as little as they can from the left: "{0}: {1}" on "a: b: c" gives a
        // and "b: c".
        EXPECT_EQ(std::string(captures[g]), m[g + 1].str()) << source << " on " << text;
      }
    }
  }
}

}  // namespace
}  // namespace kestrune

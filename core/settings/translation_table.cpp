// The built-in translation table. Format: LF-separated lines; empty lines and
// lines starting with "#" are skipped; every other line is one row of six
// tab-separated texts in the order ru, en, uk, es, pt, el, the Russian source
// first. "{0}".."{3}" mark the variable parts of a text. Greek uses the ano
// teleia "·" where the other languages have a semicolon, since ";" is the
// Greek question mark.
#include "core/settings/translations.h"

namespace kestrune {

// clang-format off
const std::string_view kTranslationTable = R"table(# ru	en	uk	es	pt	el
Регистрация	Registration	Реєстрація	Registro	Cadastro	Εγγραφή
Сообщество	Community	Спільнота	Comunidad	Comunidade	Κοινότητα
Личный Кабинет	Account	Особистий кабінет	Mi cuenta	Minha conta	Λογαριασμός
Телеграм	Telegram	Телеграм	Telegram	Telegram	Telegram
Поддержка	Support	Підтримка	Soporte	Suporte	Υποστήριξη
Discord Поддержка	Discord Support	Discord Підтримка	Soporte Discord	Suporte Discord	Υποστήριξη Discord
ИГРАТЬ	PLAY	ГРАТИ	JUGAR	JOGAR	ΠΑΙΞΤΕ
Проверить обновления	Check for updates	Перевірити оновлення	Buscar actualizaciones	Verificar atualizações	Έλεγχος για ενημερώσεις
Полная проверка	Full check	Повна перевірка	Verificación completa	Verificação completa	Πλήρης έλεγχος
Стоп	Stop	Стоп	Detener	Parar	Διακοπή
Нет активной операции для остановки.	No active operation to stop.	Немає активної операції для зупинки.	No hay ninguna operación activa que detener.	Não há nenhuma operação ativa para parar.	Δεν υπάρχει ενεργή λειτουργία για διακοπή.
Остановить	Stop	Зупинити	Detener	Parar	Διακοπή
Настройки	Settings	Налаштування	Configuración	Configurações	Ρυθμίσεις
Журнал	Log	Журнал	Historial	Registro	Καταγραφή
ИНФОРМАЦИЯ	INFORMATION	ІНФОРМАЦІЯ	INFORMACIÓN	INFORMAÇÕES	ΠΛΗΡΟΦΟΡΙΕΣ
Время вернуться	Time to return	Час повернутися	Es hora de volver	Hora de voltar	Ώρα να επιστρέψετε
в свой мир	to your world	у свій світ	a tu mundo	ao seu mundo	στον κόσμο σας
Ваш мир. Ваше приключение.	Your world. Your adventure.	Ваш світ. Ваша пригода.	Tu mundo. Tu aventura.	Seu mundo. Sua aventura.	Ο κόσμος σας. Η περιπέτειά σας.
Настройки лаунчера	Launcher settings	Налаштування лаунчера	Configuración del lanzador	Configurações do inicializador	Ρυθμίσεις προγράμματος εκκίνησης
Журнал обновления	Update log	Журнал оновлення	Historial de actualización	Registro de atualização	Καταγραφή ενημέρωσης
Папка игрового клиента	Game client folder	Папка ігрового клієнта	Carpeta del cliente del juego	Pasta do cliente do jogo	Φάκελος προγράμματος-πελάτη του παιχνιδιού
Обзор	Browse	Огляд	Examinar	Procurar	Αναζήτηση
Одновременные загрузки (1–32)	Simultaneous downloads (1–32)	Одночасні завантаження (1–32)	Descargas simultáneas (1–32)	Downloads simultâneos (1–32)	Ταυτόχρονες λήψεις (1–32)
Потоки проверки (1–32)	Verification threads (1–32)	Потоки перевірки (1–32)	Hilos de verificación (1–32)	Threads de verificação (1–32)	Νήματα ελέγχου (1–32)
Хранить скачанные архивы	Keep downloaded archives	Зберігати завантажені архіви	Conservar los archivos comprimidos descargados	Manter os arquivos compactados baixados	Διατήρηση των ληφθέντων συμπιεσμένων αρχείων
Быстрая повторная проверка	Fast repeat verification	Швидка повторна перевірка	Verificación repetida rápida	Verificação repetida rápida	Γρήγορος επανέλεγχος
Язык интерфейса	Interface language	Мова інтерфейсу	Idioma de la interfaz	Idioma da interface	Γλώσσα διεπαφής
Адреса обновлений и оформление устанавливает администрация сервера.	Update addresses and appearance are set by the server administrator.	Адреси оновлень і оформлення встановлює адміністрація сервера.	Las direcciones de actualización y la apariencia las establece el administrador del servidor.	Os endereços de atualização e a aparência são definidos pelo administrador do servidor.	Οι διευθύνσεις ενημέρωσης και η εμφάνιση ορίζονται από τον διαχειριστή του διακομιστή.
Сохранить	Save	Зберегти	Guardar	Salvar	Αποθήκευση
Назад	Back	Назад	Atrás	Voltar	Πίσω
Выберите папку	Select a folder	Виберіть папку	Seleccione una carpeta	Selecione uma pasta	Επιλέξτε φάκελο
Готов к работе	Ready	Готовий до роботи	Listo	Pronto	Έτοιμο
Проверка, загрузка и установка файлов	Verify, download and install files	Перевірка, завантаження та встановлення файлів	Verificar, descargar e instalar archivos	Verificar, baixar e instalar arquivos	Έλεγχος, λήψη και εγκατάσταση αρχείων
Подготовка	Preparing	Підготовка	Preparando	Preparando	Προετοιμασία
Получение настроек	Loading settings	Отримання налаштувань	Cargando la configuración	Carregando as configurações	Φόρτωση ρυθμίσεων
Получение списка	Loading file list	Отримання списку файлів	Cargando la lista de archivos	Carregando a lista de arquivos	Φόρτωση λίστας αρχείων
Проверка файлов	Verifying files	Перевірка файлів	Verificando archivos	Verificando arquivos	Έλεγχος αρχείων
Загрузка и установка	Downloading and installing	Завантаження та встановлення	Descargando e instalando	Baixando e instalando	Λήψη και εγκατάσταση
Готово	Done	Готово	Completado	Concluído	Ολοκληρώθηκε
Остановлено	Stopped	Зупинено	Detenido	Interrompido	Διακόπηκε
Останавливаю…	Stopping…	Зупиняю…	Deteniendo…	Parando…	Διακοπή…
Останавливаю операцию…	Stopping operation…	Зупиняю операцію…	Deteniendo la operación…	Parando a operação…	Διακοπή λειτουργίας…
Настройки сохранены	Settings saved	Налаштування збережено	Configuración guardada	Configurações salvas	Οι ρυθμίσεις αποθηκεύτηκαν
Операция завершена	Operation completed	Операцію завершено	Operación completada	Operação concluída	Η λειτουργία ολοκληρώθηκε
Все файлы актуальны.	All files are up to date.	Усі файли актуальні.	Todos los archivos están actualizados.	Todos os arquivos estão atualizados.	Όλα τα αρχεία είναι ενημερωμένα.
Требуется обновить: {0} файлов	Files to update: {0}	Потрібно оновити файлів: {0}	Archivos por actualizar: {0}	Arquivos a atualizar: {0}	Αρχεία προς ενημέρωση: {0}
Обновлён: {0}	Updated: {0}	Оновлено: {0}	Actualizado: {0}	Atualizado: {0}	Ενημερώθηκε: {0}
Повтор {0}: {1}	Retry {0}: {1}	Повтор {0}: {1}	Reintento {0}: {1}	Nova tentativa {0}: {1}	Επανάληψη {0}: {1}
Игра запущена	Game started	Гру запущено	Juego iniciado	Jogo iniciado	Το παιχνίδι ξεκίνησε
Игровой клиент не найден: {0}	Game client not found: {0}	Ігровий клієнт не знайдено: {0}	No se encontró el cliente del juego: {0}	Cliente do jogo não encontrado: {0}	Δεν βρέθηκε το πρόγραμμα-πελάτης του παιχνιδιού: {0}
Не удалось запустить игру. Проверьте путь и права доступа.	Could not start the game. Check the path and access permissions.	Не вдалося запустити гру. Перевірте шлях і права доступу.	No se pudo iniciar el juego. Compruebe la ruta y los permisos de acceso.	Não foi possível iniciar o jogo. Verifique o caminho e as permissões de acesso.	Δεν ήταν δυνατή η εκκίνηση του παιχνιδιού. Ελέγξτε τη διαδρομή και τα δικαιώματα πρόσβασης.
context canceled	Operation canceled	Операцію скасовано	Operación cancelada	Operação cancelada	Η λειτουργία ακυρώθηκε
context deadline exceeded	Connection timed out	Час очікування з’єднання минув	Se agotó el tiempo de espera de la conexión	O tempo limite da conexão se esgotou	Λήξη χρονικού ορίου σύνδεσης
введите число от {0} до {1}	enter a number from {0} to {1}	введіть число від {0} до {1}	introduzca un número del {0} al {1}	digite um número de {0} a {1}	εισαγάγετε έναν αριθμό από {0} έως {1}
Windows не смог открыть файл или ссылку (код {0})	Windows could not open the file or link (code {0})	Windows не вдалося відкрити файл або посилання (код {0})	Windows no pudo abrir el archivo o el enlace (código {0})	O Windows não conseguiu abrir o arquivo ou o link (código {0})	Τα Windows δεν μπόρεσαν να ανοίξουν το αρχείο ή τον σύνδεσμο (κωδικός {0})
не удалось получить sets.cfg: {0}	Could not load sets.cfg: {0}	Не вдалося отримати sets.cfg: {0}	No se pudo cargar sets.cfg: {0}	Não foi possível carregar o sets.cfg: {0}	Δεν ήταν δυνατή η φόρτωση του sets.cfg: {0}
не удалось получить link.csv: {0}	Could not load link.csv: {0}	Не вдалося отримати link.csv: {0}	No se pudo cargar link.csv: {0}	Não foi possível carregar o link.csv: {0}	Δεν ήταν δυνατή η φόρτωση του link.csv: {0}
Сервер настроек недоступен; используется последняя сохранённая версия.	Settings server unavailable; using the last saved version.	Сервер налаштувань недоступний; використовується остання збережена версія.	Servidor de configuración no disponible; se usa la última versión guardada.	Servidor de configurações indisponível; usando a última versão salva.	Ο διακομιστής ρυθμίσεων δεν είναι διαθέσιμος· χρησιμοποιείται η τελευταία αποθηκευμένη έκδοση.
Не удалось сохранить кэш настроек: {0}	Could not save settings cache: {0}	Не вдалося зберегти кеш налаштувань: {0}	No se pudo guardar la caché de configuración: {0}	Não foi possível salvar o cache de configurações: {0}	Δεν ήταν δυνατή η αποθήκευση της προσωρινής μνήμης ρυθμίσεων: {0}
Личные настройки не прочитаны: {0}	Could not read preferences: {0}	Не вдалося прочитати особисті налаштування: {0}	No se pudieron leer las preferencias: {0}	Não foi possível ler as preferências: {0}	Δεν ήταν δυνατή η ανάγνωση των προτιμήσεων: {0}
Фон недоступен: {0}	Background unavailable: {0}	Фон недоступний: {0}	Imagen de fondo no disponible: {0}	Imagem de fundo indisponível: {0}	Η εικόνα φόντου δεν είναι διαθέσιμη: {0}
Не удалось сохранить кэш проверки: {0}	Could not save verification cache: {0}	Не вдалося зберегти кеш перевірки: {0}	No se pudo guardar la caché de verificación: {0}	Não foi possível salvar o cache de verificação: {0}	Δεν ήταν δυνατή η αποθήκευση της προσωρινής μνήμης ελέγχου: {0}
не удалось заменить файл; закройте игру: {0}	Could not replace the file; close the game: {0}	Не вдалося замінити файл; закрийте гру: {0}	No se pudo reemplazar el archivo; cierre el juego: {0}	Não foi possível substituir o arquivo; feche o jogo: {0}	Δεν ήταν δυνατή η αντικατάσταση του αρχείου· κλείστε το παιχνίδι: {0}
контрольная сумма архива не совпадает	Archive checksum mismatch	Контрольна сума архіву не збігається	La suma de comprobación del archivo comprimido no coincide	A soma de verificação do arquivo compactado não confere	Το άθροισμα ελέγχου του συμπιεσμένου αρχείου δεν ταιριάζει
контрольная сумма файла не совпадает	File checksum mismatch	Контрольна сума файлу не збігається	La suma de comprobación del archivo no coincide	A soma de verificação do arquivo não confere	Το άθροισμα ελέγχου του αρχείου δεν ταιριάζει
распакованный размер не совпадает	Unpacked size mismatch	Розпакований розмір не збігається	El tamaño descomprimido no coincide	O tamanho descompactado não confere	Το μέγεθος μετά την αποσυμπίεση δεν ταιριάζει
неверный размер содержимого ZIP	Invalid ZIP content size	Неправильний розмір вмісту ZIP	Tamaño del contenido ZIP no válido	Tamanho do conteúdo ZIP inválido	Μη έγκυρο μέγεθος περιεχομένου ZIP
ожидается ровно один файл в ZIP	ZIP must contain exactly one file	ZIP має містити рівно один файл	El ZIP debe contener exactamente un archivo	O ZIP deve conter exatamente um arquivo	Το ZIP πρέπει να περιέχει ακριβώς ένα αρχείο
ZIP содержит ссылку	ZIP contains a symbolic link	ZIP містить символьне посилання	El ZIP contiene un enlace simbólico	O ZIP contém um link simbólico	Το ZIP περιέχει συμβολικό σύνδεσμο
небезопасный файл кэша	Unsafe cache file	Небезпечний файл кешу	Archivo de caché no seguro	Arquivo de cache inseguro	Μη ασφαλές αρχείο προσωρινής μνήμης
некорректный Content-Range	Invalid Content-Range	Неправильний Content-Range	Content-Range no válido	Content-Range inválido	Μη έγκυρο Content-Range
слишком много HTTP-перенаправлений	Too many HTTP redirects	Забагато HTTP-переспрямувань	Demasiadas redirecciones HTTP	Excesso de redirecionamentos HTTP	Υπερβολικά πολλές ανακατευθύνσεις HTTP
перенаправление на ресурс вне sets.cfg заблокировано: {0}	Redirect outside sets.cfg blocked: {0}	Переспрямування на ресурс поза sets.cfg заблоковано: {0}	Redirección fuera de sets.cfg bloqueada: {0}	Redirecionamento para fora do sets.cfg bloqueado: {0}	Η ανακατεύθυνση εκτός sets.cfg αποκλείστηκε: {0}
список обновлений: HTTP {0}	Update list: HTTP {0}	Список оновлень: HTTP {0}	Lista de actualizaciones: HTTP {0}	Lista de atualizações: HTTP {0}	Λίστα ενημερώσεων: HTTP {0}
архив: HTTP {0}	Archive: HTTP {0}	Архів: HTTP {0}	Archivo comprimido: HTTP {0}	Arquivo compactado: HTTP {0}	Συμπιεσμένο αρχείο: HTTP {0}
размер архива: получено {0}, ожидается {1}	Archive size: received {0}, expected {1}	Розмір архіву: отримано {0}, очікується {1}	Tamaño del archivo comprimido: recibido {0}, esperado {1}	Tamanho do arquivo compactado: recebido {0}, esperado {1}	Μέγεθος συμπιεσμένου αρχείου: ελήφθησαν {0}, αναμένονταν {1}
link.csv превышает 64 МБ	link.csv exceeds 64 MiB	link.csv перевищує 64 МіБ	link.csv supera los 64 MiB	link.csv excede 64 MiB	Το link.csv υπερβαίνει τα 64 MiB
задайте manifest_url в sets.cfg	Set manifest_url in sets.cfg	Вкажіть manifest_url у sets.cfg	Configure manifest_url en sets.cfg	Defina manifest_url no sets.cfg	Ορίστε το manifest_url στο sets.cfg
задайте archive_url в sets.cfg	Set archive_url in sets.cfg	Вкажіть archive_url у sets.cfg	Configure archive_url en sets.cfg	Defina archive_url no sets.cfg	Ορίστε το archive_url στο sets.cfg
ссылка не указана в sets.cfg	Link not set in sets.cfg	Посилання не вказано в sets.cfg	Enlace no configurado en sets.cfg	Link não definido no sets.cfg	Ο σύνδεσμος δεν έχει οριστεί στο sets.cfg
неизвестная ссылка	Unknown link	Невідоме посилання	Enlace desconocido	Link desconhecido	Άγνωστος σύνδεσμος
ожидался файл: {0}	Expected a file: {0}	Очікувався файл: {0}	Se esperaba un archivo: {0}	Esperava-se um arquivo: {0}	Αναμενόταν αρχείο: {0}
защищённый путь: {0}	Protected path: {0}	Захищений шлях: {0}	Ruta protegida: {0}	Caminho protegido: {0}	Προστατευμένη διαδρομή: {0}
папка занята другой операцией: {0}	Folder is busy with another operation: {0}	Папка зайнята іншою операцією: {0}	La carpeta está ocupada por otra operación: {0}	A pasta está ocupada por outra operação: {0}	Ο φάκελος χρησιμοποιείται από άλλη λειτουργία: {0}
{0}  •  {1}/с	{0}  •  {1}/s	{0}  •  {1}/с	{0}  •  {1}/s	{0}  •  {1}/s	{0}  •  {1}/δ
{0} МБ	{0} MiB	{0} МіБ	{0} MiB	{0} MiB	{0} MiB
{0} КБ	{0} KiB	{0} КіБ	{0} KiB	{0} KiB	{0} KiB
{0} ГБ	{0} GiB	{0} ГіБ	{0} GiB	{0} GiB	{0} GiB
Укажите URL sets.cfg в Admin и подготовьте Launcher.exe для игроков.	Set the sets.cfg URL in Admin and prepare Launcher.exe for players.	Вкажіть URL sets.cfg в Admin і підготуйте Launcher.exe для гравців.	Configure la URL de sets.cfg en Admin y prepare Launcher.exe para los jugadores.	Defina a URL do sets.cfg no Admin e prepare o Launcher.exe para os jogadores.	Ορίστε τη διεύθυνση URL του sets.cfg στο Admin και προετοιμάστε το Launcher.exe για τους παίκτες.
это шаблон лаунчера; в Admin откройте вкладку «Лаунчер», укажите URL sets.cfg и нажмите «Подготовить EXE»	This is the launcher template. In Admin, open the Launcher tab, set the sets.cfg URL and prepare Launcher.exe.	Це шаблон лаунчера. В Admin відкрийте вкладку «Лаунчер», вкажіть URL sets.cfg і підготуйте Launcher.exe.	Esta es la plantilla del lanzador. En Admin, abra la pestaña «Lanzador», configure la URL de sets.cfg y prepare Launcher.exe.	Este é o modelo do inicializador. No Admin, abra a guia “Inicializador”, defina a URL do sets.cfg e prepare o Launcher.exe.	Αυτό είναι το πρότυπο του προγράμματος εκκίνησης. Στο Admin, ανοίξτε την καρτέλα «Πρόγραμμα εκκίνησης», ορίστε τη διεύθυνση URL του sets.cfg και προετοιμάστε το Launcher.exe.
конфиг должен быть UTF-8 и не больше 1 МБ	Configuration must use UTF-8 and be no larger than 1 MiB	Конфігурація має бути в UTF-8 і не більше 1 МіБ	La configuración debe estar en UTF-8 y no superar 1 MiB	A configuração deve estar em UTF-8 e ter no máximo 1 MiB	Η διαμόρφωση πρέπει να είναι σε UTF-8 και όχι μεγαλύτερη από 1 MiB
конфиг пуст	Configuration is empty	Конфігурація порожня	La configuración está vacía	A configuração está vazia	Η διαμόρφωση είναι κενή
укажите launcher_version=1	Set launcher_version=1	Вкажіть launcher_version=1	Configure launcher_version=1	Defina launcher_version=1	Ορίστε launcher_version=1
строка {0}: ожидается ключ=значение	Line {0}: expected key=value	Рядок {0}: очікується ключ=значення	Línea {0}: se esperaba clave=valor	Linha {0}: esperava-se chave=valor	Γραμμή {0}: αναμενόταν κλειδί=τιμή
строка {0}: недопустимый параметр {1}	Line {0}: invalid setting {1}	Рядок {0}: неприпустимий параметр {1}	Línea {0}: parámetro no válido {1}	Linha {0}: parâmetro inválido {1}	Γραμμή {0}: μη έγκυρη παράμετρος {1}
строка {0}: параметр {1} повторяется	Line {0}: duplicate setting {1}	Рядок {0}: параметр {1} повторюється	Línea {0}: parámetro duplicado {1}	Linha {0}: parâmetro duplicado {1}	Γραμμή {0}: διπλότυπη παράμετρος {1}
строка {0} ({1}): неверное значение	Line {0} ({1}): invalid value	Рядок {0} ({1}): неправильне значення	Línea {0} ({1}): valor no válido	Linha {0} ({1}): valor inválido	Γραμμή {0} ({1}): μη έγκυρη τιμή
ошибка чтения конфига: {0}	Configuration read error: {0}	Помилка читання конфігурації: {0}	Error al leer la configuración: {0}	Erro ao ler a configuração: {0}	Σφάλμα ανάγνωσης διαμόρφωσης: {0}
в sets.cfg нужен {0}	sets.cfg requires {0}	У sets.cfg потрібен {0}	sets.cfg requiere {0}	O sets.cfg requer {0}	Το sets.cfg απαιτεί {0}
неподдерживаемая версия конфига	Unsupported configuration version	Непідтримувана версія конфігурації	Versión de configuración no compatible	Versão de configuração não suportada	Μη υποστηριζόμενη έκδοση διαμόρφωσης
пути в конфиге не могут быть пустыми	Configuration paths cannot be empty	Шляхи в конфігурації не можуть бути порожніми	Las rutas de la configuración no pueden estar vacías	Os caminhos da configuração não podem estar vazios	Οι διαδρομές της διαμόρφωσης δεν μπορούν να είναι κενές
ожидается путь внутри папки лаунчера	Expected a path inside the launcher folder	Очікується шлях усередині папки лаунчера	Se esperaba una ruta dentro de la carpeta del lanzador	Esperava-se um caminho dentro da pasta do inicializador	Αναμενόταν διαδρομή μέσα στον φάκελο του προγράμματος εκκίνησης
папка кэша не может совпадать с клиентом	Cache and client folders must be different	Папка кешу і папка клієнта мають відрізнятися	Las carpetas de caché y del cliente deben ser distintas	As pastas de cache e do cliente devem ser diferentes	Οι φάκελοι προσωρινής μνήμης και προγράμματος-πελάτη πρέπει να είναι διαφορετικοί
список пытается заменить служебный файл: {0}	File list attempts to replace a control file: {0}	Список файлів намагається замінити службовий файл: {0}	La lista de archivos intenta reemplazar un archivo de control: {0}	A lista de arquivos tenta substituir um arquivo de controle: {0}	Η λίστα αρχείων επιχειρεί να αντικαταστήσει εσωτερικό αρχείο: {0}
небезопасный относительный путь {0}	Unsafe relative path {0}	Небезпечний відносний шлях {0}	Ruta relativa no segura {0}	Caminho relativo inseguro {0}	Μη ασφαλής σχετική διαδρομή {0}
небезопасный путь {0}	Unsafe path {0}	Небезпечний шлях {0}	Ruta no segura {0}	Caminho inseguro {0}	Μη ασφαλής διαδρομή {0}
зарезервированное имя {0}	Reserved name {0}	Зарезервоване ім’я {0}	Nombre reservado {0}	Nome reservado {0}	Δεσμευμένο όνομα {0}
ссылка или junction в пути: {0}	Symbolic link or junction in path: {0}	Символьне посилання або junction у шляху: {0}	Enlace simbólico o unión en la ruta: {0}	Link simbólico ou junção no caminho: {0}	Συμβολικός σύνδεσμος ή junction στη διαδρομή: {0}
превышен размер файла: {0}	File size limit exceeded: {0}	Перевищено розмір файлу: {0}	Se superó el límite de tamaño de archivo: {0}	Limite de tamanho de arquivo excedido: {0}	Υπέρβαση ορίου μεγέθους αρχείου: {0}
ожидается PNG/JPG/WebP до 8192 пикселей по стороне и 32 Мп	Expected PNG/JPG/WebP up to 8192 pixels per side and 32 MP	Очікується PNG/JPG/WebP до 8192 пікселів на сторону та 32 Мп	Se esperaba PNG/JPG/WebP de hasta 8192 píxeles por lado y 32 MP	Esperava-se PNG/JPG/WebP de até 8192 pixels por lado e 32 MP	Αναμενόταν PNG/JPG/WebP έως 8192 pixel ανά πλευρά και 32 MP
неверный путь клиента	Invalid game client path	Неправильний шлях ігрового клієнта	Ruta del cliente del juego no válida	Caminho do cliente do jogo inválido	Μη έγκυρη διαδρομή προγράμματος-πελάτη του παιχνιδιού
неподдерживаемая личная настройка	Unsupported personal preference	Непідтримуване особисте налаштування	Preferencia personal no compatible	Preferência pessoal não suportada	Μη υποστηριζόμενη προσωπική προτίμηση
Анимированный WebP не поддерживается; используйте статичное изображение	Animated WebP is not supported; use a still image	Анімований WebP не підтримується; використовуйте статичне зображення	WebP animado no es compatible; use una imagen estática	WebP animado não é suportado; use uma imagem estática	Το κινούμενο WebP δεν υποστηρίζεται· χρησιμοποιήστε στατική εικόνα
Не удалось прочитать фон	Could not read the background image	Не вдалося прочитати фонове зображення	No se pudo leer la imagen de fondo	Não foi possível ler a imagem de fundo	Δεν ήταν δυνατή η ανάγνωση της εικόνας φόντου
Неподдерживаемый размер фона	Unsupported background image size	Непідтримуваний розмір фонового зображення	Tamaño de imagen de fondo no compatible	Tamanho de imagem de fundo não suportado	Μη υποστηριζόμενο μέγεθος εικόνας φόντου
Фон не найден; используется цвет темы	Background image not found; using the theme color	Фонове зображення не знайдено; використовується колір теми	No se encontró la imagen de fondo; se usa el color del tema	Imagem de fundo não encontrada; usando a cor do tema	Η εικόνα φόντου δεν βρέθηκε· χρησιμοποιείται το χρώμα του θέματος
HTTP перенаправляет обратно на недоступный HTTPS	HTTP redirects back to unavailable HTTPS	HTTP переспрямовує назад на недоступний HTTPS	HTTP redirige de vuelta a HTTPS no disponible	O HTTP redireciona de volta para o HTTPS indisponível	Το HTTP ανακατευθύνει πίσω στο μη διαθέσιμο HTTPS
нет HTTP-адреса для резервной загрузки	No HTTP address for fallback download	Немає HTTP-адреси для резервного завантаження	No hay dirección HTTP para la descarga alternativa	Não há endereço HTTP para o download alternativo	Δεν υπάρχει διεύθυνση HTTP για εφεδρική λήψη
не удалось получить файл	Could not retrieve the file	Не вдалося отримати файл	No se pudo obtener el archivo	Não foi possível obter o arquivo	Δεν ήταν δυνατή η λήψη του αρχείου
Обновление лаунчера	Updating launcher	Оновлення лаунчера	Actualizando el lanzador	Atualizando o inicializador	Ενημέρωση προγράμματος εκκίνησης
Доступна версия {0}. Автообновление не удалось. Нажмите «Проверить обновления».	Version {0} is available. Automatic update failed. Click “Check for updates”.	Доступна версія {0}. Не вдалося виконати автоматичне оновлення. Натисніть «Перевірити оновлення».	La versión {0} está disponible. La actualización automática falló. Haga clic en «Buscar actualizaciones».	A versão {0} está disponível. A atualização automática falhou. Clique em “Verificar atualizações”.	Η έκδοση {0} είναι διαθέσιμη. Η αυτόματη ενημέρωση απέτυχε. Πατήστε «Έλεγχος για ενημερώσεις».
не указан launcher_url	launcher_url is not set	Не вказано launcher_url	launcher_url no está configurado	launcher_url não está definido	Δεν έχει οριστεί το launcher_url
неверный launcher_sha256; подготовьте EXE через Admin	Invalid launcher_sha256; prepare the EXE using Admin	Неправильний launcher_sha256; підготуйте EXE через Admin	launcher_sha256 no válido; prepare el EXE con Admin	launcher_sha256 inválido; prepare o EXE pelo Admin	Μη έγκυρο launcher_sha256· προετοιμάστε το EXE μέσω του Admin
неверный launcher_size; подготовьте EXE через Admin	Invalid launcher_size; prepare the EXE using Admin	Неправильний launcher_size; підготуйте EXE через Admin	launcher_size no válido; prepare el EXE con Admin	launcher_size inválido; prepare o EXE pelo Admin	Μη έγκυρο launcher_size· προετοιμάστε το EXE μέσω του Admin
контрольная сумма EXE лаунчера не совпадает	Launcher EXE checksum mismatch	Контрольна сума EXE лаунчера не збігається	La suma de comprobación del EXE del lanzador no coincide	A soma de verificação do EXE do inicializador não confere	Το άθροισμα ελέγχου του EXE του προγράμματος εκκίνησης δεν ταιριάζει
версия скачанного EXE {0} не совпадает с launcher_version={1}	Downloaded EXE version {0} does not match launcher_version={1}	Версія завантаженого EXE {0} не збігається з launcher_version={1}	La versión {0} del EXE descargado no coincide con launcher_version={1}	A versão {0} do EXE baixado não corresponde a launcher_version={1}	Η έκδοση {0} του ληφθέντος EXE δεν ταιριάζει με launcher_version={1}
неверный размер или тип EXE лаунчера	Invalid launcher EXE size or file type	Неправильний розмір або тип EXE лаунчера	Tamaño o tipo de archivo del EXE del lanzador no válido	Tamanho ou tipo de arquivo do EXE do inicializador inválido	Μη έγκυρο μέγεθος ή τύπος αρχείου του EXE του προγράμματος εκκίνησης
небезопасный путь лаунчера	Unsafe launcher path	Небезпечний шлях лаунчера	Ruta del lanzador no segura	Caminho do inicializador inseguro	Μη ασφαλής διαδρομή προγράμματος εκκίνησης
лаунчер не закрылся для замены EXE	Launcher did not exit for EXE replacement	Лаунчер не закрився для заміни EXE	El lanzador no se cerró para reemplazar el EXE	O inicializador não foi fechado para a substituição do EXE	Το πρόγραμμα εκκίνησης δεν τερματίστηκε για την αντικατάσταση του EXE
Получение фона	Loading background	Отримання фонового зображення	Cargando la imagen de fondo	Carregando a imagem de fundo	Φόρτωση εικόνας φόντου
Предпросмотр: обновление файлов и запуск игры отключены.	Preview: file updates and game launch are disabled.	Попередній перегляд: оновлення файлів і запуск гри вимкнено.	Vista previa: la actualización de archivos y el inicio del juego están desactivados.	Pré-visualização: a atualização de arquivos e a inicialização do jogo estão desativadas.	Προεπισκόπηση: η ενημέρωση αρχείων και η εκκίνηση του παιχνιδιού είναι απενεργοποιημένες.
[адрес сервера]	[server address]	[адреса сервера]	[dirección del servidor]	[endereço do servidor]	[διεύθυνση διακομιστή]
Размер окна по умолчанию	Default window size	Розмір вікна за замовчуванням	Tamaño de ventana predeterminado	Tamanho padrão da janela	Προεπιλεγμένο μέγεθος παραθύρου
Повторить загрузку	Retry loading	Повторити завантаження	Reintentar la carga	Tentar carregar novamente	Επανάληψη φόρτωσης
Не удалось загрузить настройки	Could not load settings	Не вдалося завантажити налаштування	No se pudo cargar la configuración	Não foi possível carregar as configurações	Δεν ήταν δυνατή η φόρτωση των ρυθμίσεων
Ошибка обработки окна. Перезапустите программу.	Window processing failed. Restart the application.	Помилка обробки вікна. Перезапустіть програму.	Error al procesar la ventana. Reinicie la aplicación.	Falha no processamento da janela. Reinicie o aplicativo.	Σφάλμα επεξεργασίας παραθύρου. Επανεκκινήστε την εφαρμογή.
путь не в кодировке UTF-8: {0}	Path is not valid UTF-8: {0}	Шлях не в кодуванні UTF-8: {0}	La ruta no está en UTF-8 válido: {0}	O caminho não está em UTF-8 válido: {0}	Η διαδρομή δεν είναι έγκυρο UTF-8: {0}
link.csv: строка {0}: {1}	link.csv: line {0}: {1}	link.csv: рядок {0}: {1}	link.csv: línea {0}: {1}	link.csv: linha {0}: {1}	link.csv: γραμμή {0}: {1}
архив повреждён: контрольная сумма CRC-32 не совпадает	Archive is damaged: CRC-32 checksum mismatch	Архів пошкоджено: контрольна сума CRC-32 не збігається	El archivo comprimido está dañado: la suma de comprobación CRC-32 no coincide	O arquivo compactado está danificado: a soma de verificação CRC-32 não confere	Το συμπιεσμένο αρχείο είναι κατεστραμμένο: το άθροισμα ελέγχου CRC-32 δεν ταιριάζει
архив сжат неподдерживаемым методом	Archive uses an unsupported compression method	Архів стиснуто непідтримуваним методом	El archivo comprimido usa un método de compresión no compatible	O arquivo compactado usa um método de compressão não suportado	Το συμπιεσμένο αρχείο χρησιμοποιεί μη υποστηριζόμενη μέθοδο συμπίεσης
архив зашифрован; зашифрованные архивы не поддерживаются	Archive is encrypted; encrypted archives are not supported	Архів зашифровано; зашифровані архіви не підтримуються	El archivo comprimido está cifrado; los archivos cifrados no son compatibles	O arquivo compactado está criptografado; arquivos criptografados não são suportados	Το συμπιεσμένο αρχείο είναι κρυπτογραφημένο· τα κρυπτογραφημένα αρχεία δεν υποστηρίζονται
архив повреждён или обрезан	Archive is damaged or truncated	Архів пошкоджено або обрізано	El archivo comprimido está dañado o incompleto	O arquivo compactado está danificado ou incompleto	Το συμπιεσμένο αρχείο είναι κατεστραμμένο ή ελλιπές
не удалось прочитать архив	Could not read the archive	Не вдалося прочитати архів	No se pudo leer el archivo comprimido	Não foi possível ler o arquivo compactado	Δεν ήταν δυνατή η ανάγνωση του συμπιεσμένου αρχείου
имя файла слишком длинное для папки: {0}	File name too long for the folder: {0}	Ім’я файлу задовге для папки: {0}	Nombre de archivo demasiado largo para la carpeta: {0}	Nome de arquivo longo demais para a pasta: {0}	Πολύ μεγάλο όνομα αρχείου για τον φάκελο: {0}
время ожидания истекло	Connection timed out	Час очікування з’єднання минув	Se agotó el tiempo de espera de la conexión	O tempo limite da conexão se esgotou	Λήξη χρονικού ορίου σύνδεσης
повреждён адрес настроек в Launcher.exe	The settings address in Launcher.exe is damaged	Пошкоджено адресу налаштувань у Launcher.exe	La dirección de configuración en Launcher.exe está dañada	O endereço de configurações no Launcher.exe está danificado	Η διεύθυνση ρυθμίσεων στο Launcher.exe είναι κατεστραμμένη
папка LocalAppData не задана	The LocalAppData folder is not set	Теку LocalAppData не задано	La carpeta LocalAppData no está definida	A pasta LocalAppData não está definida	Ο φάκελος LocalAppData δεν έχει οριστεί
Ссылка не открыта: это не адрес http(s)	Link not opened: it is not an http(s) address	Посилання не відкрито: це не адреса http(s)	No se abrió el enlace: no es una dirección http(s)	O link não foi aberto: não é um endereço http(s)	Ο σύνδεσμος δεν άνοιξε: δεν είναι διεύθυνση http(s)
{0}: допустимо от {1} до {2}	{0}: allowed from {1} to {2}	{0}: допустимо від {1} до {2}	{0}: se permite de {1} a {2}	{0}: permitido de {1} a {2}	{0}: επιτρέπεται από {1} έως {2}
{0}: нет права записи в папку {1}	{0}: no permission to write to the folder {1}	{0}: немає права запису в папку {1}	{0}: sin permiso de escritura en la carpeta {1}	{0}: sem permissão de escrita na pasta {1}	{0}: δεν υπάρχει δικαίωμα εγγραφής στον φάκελο {1}
нет права записи в папку лаунчера {0}	No permission to write to the launcher folder {0}	Немає права запису до теки лаунчера {0}	Sin permiso de escritura en la carpeta del lanzador {0}	Sem permissão de gravação na pasta do inicializador {0}	Δεν υπάρχει δικαίωμα εγγραφής στον φάκελο του προγράμματος εκκίνησης {0}
нет права записи в папку {0}	No permission to write to the folder {0}	Немає права запису в папку {0}	Sin permiso de escritura en la carpeta {0}	Sem permissão de escrita na pasta {0}	Δεν υπάρχει δικαίωμα εγγραφής στον φάκελο {0}
{0}; пробую следующее зеркало	{0}; trying the next mirror	{0}; пробую наступне дзеркало	{0}; probando el siguiente espejo	{0}; tentando o próximo espelho	{0}; δοκιμάζω τον επόμενο διακομιστή
нужен EXE лаунчера для Windows x64	A Windows x64 launcher EXE is required	Потрібен EXE лаунчера для Windows x64	Se requiere un EXE del lanzador para Windows x64	É necessário um EXE do inicializador para Windows x64	Απαιτείται EXE του προγράμματος εκκίνησης για Windows x64
небезопасные пути замены лаунчера	Unsafe launcher replacement paths	Небезпечні шляхи заміни лаунчера	Rutas de reemplazo del lanzador no seguras	Caminhos de substituição do inicializador não seguros	Μη ασφαλείς διαδρομές αντικατάστασης του προγράμματος εκκίνησης
{0}; восстановление: {1}; резервная копия: {2}	{0}; restore: {1}; backup copy: {2}	{0}; відновлення: {1}; резервна копія: {2}	{0}; restauración: {1}; copia de seguridad: {2}	{0}; restauração: {1}; cópia de segurança: {2}	{0}· επαναφορά: {1}· αντίγραφο ασφαλείας: {2}
настройки получены без проверенного HTTPS; лаунчер не обновляется автоматически	Settings were not received over verified HTTPS; the launcher is not updated automatically	Налаштування отримано без перевіреного HTTPS; лаунчер не оновлюється автоматично	La configuración no se recibió mediante HTTPS verificado; el lanzador no se actualiza automáticamente	As configurações não foram recebidas por HTTPS verificado; o inicializador não é atualizado automaticamente	Οι ρυθμίσεις δεν ελήφθησαν μέσω επαληθευμένου HTTPS· το πρόγραμμα εκκίνησης δεν ενημερώνεται αυτόματα
Перезагрузить admin.cfg	Reload admin.cfg	Перезавантажити admin.cfg	Recargar admin.cfg	Recarregar admin.cfg	Επαναφόρτωση admin.cfg
Перезагрузка предпросмотра…	Reloading preview…	Перезавантаження попереднього перегляду…	Recargando la vista previa…	Recarregando a pré-visualização…	Επαναφόρτωση προεπισκόπησης…
не удалось загрузить иконку предпросмотра	Could not load the preview icon	не вдалося завантажити іконку попереднього перегляду	no se pudo cargar el icono de la vista previa	não foi possível carregar o ícone da pré-visualização	δεν ήταν δυνατή η φόρτωση του εικονιδίου προεπισκόπησης
Не удалось перезагрузить admin.cfg: {0}	Could not reload admin.cfg: {0}	Не вдалося перезавантажити admin.cfg: {0}	No se pudo recargar admin.cfg: {0}	Não foi possível recarregar admin.cfg: {0}	Δεν ήταν δυνατή η επαναφόρτωση του admin.cfg: {0}
)table";
// clang-format on

}  // namespace kestrune

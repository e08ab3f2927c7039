# fish completion for vestrane. Static on purpose: completing never runs
# vestrane, so it never talks to the app or prompts for approval. Values are
# not completed, except file names for --socket-path and the file flags of
# read, run and inject, run's program and the programs of mcp --allow.

set -l commands connect list search get add status version help read run inject fields mcp

complete -c vestrane -f

# Commands, offered until one is on the line.
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a connect -d 'Persist local or remote connection mode'
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a list -d 'List all secrets in the vault'
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a search -d 'Search secrets by name (paginated)'
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a get -d "Get a secret's metadata and sensitive values"
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a add -d 'Request the app to create a new secret'
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a status -d 'Check connection to the vestrane app'
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a version -d 'Print CLI version'
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a help -d 'Show usage'
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a read -d 'Print one value named by a secret reference'
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a run -d 'Run a program with secret values in its environment'
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a inject -d 'Fill a template with secret values'
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a fields -d "List a secret's fields as references, with their labels"
complete -c vestrane -n "not __fish_seen_subcommand_from $commands" -a mcp -d 'Serve the agent tool server on standard input and output'

# Global flags, valid anywhere.
complete -c vestrane -l json -d 'Output in JSON format'
complete -c vestrane -l socket-path -r -F -d 'Path to Unix domain socket'
complete -c vestrane -l backend -x -d 'Backend URL used by remote connect/mode'
complete -c vestrane -l name -x -d 'Caller display name shown in approval prompt'
complete -c vestrane -l agent-name -x -d 'Human-readable name for this registered agent'
complete -c vestrane -l agent-description -x -d 'What this agent is used for'
complete -c vestrane -n "not __fish_seen_subcommand_from status version help" -s h -l help -d 'Show help'

# connect
complete -c vestrane -n "__fish_seen_subcommand_from connect; and not __fish_seen_subcommand_from local" -a local -d 'Connect to the local desktop app via Unix socket'

# list
complete -c vestrane -n "__fish_seen_subcommand_from list" -l provider -x -d 'Filter by provider'
complete -c vestrane -n "__fish_seen_subcommand_from list" -l tags -x -d 'Filter by tags (comma-separated, all must match)'
complete -c vestrane -n "__fish_seen_subcommand_from list" -l limit -x -d 'Max results to return'
complete -c vestrane -n "__fish_seen_subcommand_from list" -l offset -x -d 'Skip first N results'

# search
complete -c vestrane -n "__fish_seen_subcommand_from search" -l provider -x -d 'Filter by provider'
complete -c vestrane -n "__fish_seen_subcommand_from search" -l tags -x -d 'Filter by tags (comma-separated, all must match)'
complete -c vestrane -n "__fish_seen_subcommand_from search" -l page -x -d 'Page number (starts at 1)'
complete -c vestrane -n "__fish_seen_subcommand_from search" -l limit -x -d 'Max results per page'

# get
complete -c vestrane -n "__fish_seen_subcommand_from get" -l id -x -d 'Look up by secret ID instead of name'
complete -c vestrane -n "__fish_seen_subcommand_from get" -l fields -x -d 'Fetch sensitive field values (comma-separated keys)'

# add
complete -c vestrane -n "__fish_seen_subcommand_from add" -l app -x -d 'Hint: pre-select a provider'
complete -c vestrane -n "__fish_seen_subcommand_from add" -l secret-name -x -d 'Hint: pre-fill the secret name'

# read
complete -c vestrane -n "__fish_seen_subcommand_from read" -s n -d 'Do not print a newline after the value'
complete -c vestrane -n "__fish_seen_subcommand_from read" -s o -r -F -d 'Write the value to a file (mode 0600)'
complete -c vestrane -n "__fish_seen_subcommand_from read" -l force -d 'Replace the -o file if it exists'
complete -c vestrane -n "__fish_seen_subcommand_from read" -l reason -x -d 'Reason shown in the approval prompt'

# run: its own flags until the program, then the program and its arguments
complete -c vestrane -n "__fish_seen_subcommand_from run" -l env -x -d 'Set NAME to the value of a secret reference'
complete -c vestrane -n "__fish_seen_subcommand_from run" -l env-file -r -F -d 'Read NAME=VALUE lines from a file'
complete -c vestrane -n "__fish_seen_subcommand_from run" -l env-from -x -d 'Set one variable per field of a secret'
complete -c vestrane -n "__fish_seen_subcommand_from run" -l mask -d 'Replace secret values in the output of the program'
complete -c vestrane -n "__fish_seen_subcommand_from run" -l reason -x -d 'Reason shown in the approval prompt'
complete -c vestrane -n "__fish_seen_subcommand_from run" -a '(__fish_complete_command)'

# inject
complete -c vestrane -n "__fish_seen_subcommand_from inject" -s i -r -F -d 'Read the template from a file'
complete -c vestrane -n "__fish_seen_subcommand_from inject" -s o -r -F -d 'Write the result to a file (mode 0600)'
complete -c vestrane -n "__fish_seen_subcommand_from inject" -l force -d 'Replace the -o file if it exists'
complete -c vestrane -n "__fish_seen_subcommand_from inject" -l reason -x -d 'Reason shown in the approval prompt'

# fields
complete -c vestrane -n "__fish_seen_subcommand_from fields" -l reason -x -d 'Reason shown in the approval prompt'

# mcp
complete -c vestrane -n "__fish_seen_subcommand_from mcp" -l allow -x -a '(__fish_complete_command)' -d 'Run only this program'
complete -c vestrane -n "__fish_seen_subcommand_from mcp" -l approval-timeout -x -d 'Give up waiting for an approval after this many seconds'

# bash completion for vestrane                             -*- shell-script -*-
#
# Static on purpose: completing never runs vestrane, so it never talks to the
# app or prompts for approval. Values (secret names, IDs, providers, tags) are
# not completed for the same reason; only --socket-path and the file flags of
# read, run and inject complete file names, and run and mcp --allow complete
# programs.

_vestrane() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local commands="connect list search get add status version help read run inject fields mcp"
    local globals="--json --socket-path --backend --name --agent-name --agent-description"
    local help="--help -h"
    COMPREPLY=()

    # Walk the words before the cursor as vestrane parses them: global flags
    # (and the word after a value flag) may stand anywhere, except from run's
    # program on; the first other word is the command.
    local cmd="" value_of="" positional=0 program=-1 i w
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        if ((program >= 0)); then
            continue
        elif [[ $cmd == run && $w == -- ]]; then
            program=$((i + 1))
            continue
        elif [[ $cmd == run && $w != -* ]]; then
            program=$i
            continue
        fi
        case $w in
            --json) continue ;;
            --socket-path | --backend | --name | --agent-name | --agent-description)
                if ((i + 1 == COMP_CWORD)); then
                    value_of=$w
                    break
                fi
                ((i++))
                continue
                ;;
        esac
        if [[ -z $cmd ]]; then
            cmd=$w
            continue
        fi
        case $cmd:$w in
            get:--id | get:--fields | \
                list:--provider | list:--tags | list:--limit | list:--offset | \
                search:--provider | search:--tags | search:--page | search:--limit | \
                add:--app | add:--secret-name | \
                read:-o | read:--reason | inject:-i | inject:-o | inject:--reason | \
                run:--env | run:--env-file | run:--env-from | run:--reason | fields:--reason | \
                mcp:--allow | mcp:--approval-timeout)
                if ((i + 1 == COMP_CWORD)); then
                    value_of=$w
                    break
                fi
                ((i++))
                ;;
            *) ((positional++)) ;;
        esac
    done

    # run's program, then its arguments (left to file names).
    if ((program >= 0)); then
        local IFS=$'\n'
        if ((program == COMP_CWORD)); then
            COMPREPLY=($(compgen -c -- "$cur"))
        else
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        return 0
    fi

    if [[ -n $value_of ]]; then
        if [[ $value_of == --socket-path || $value_of == -[io] || $value_of == --env-file ]]; then
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=($(compgen -f -- "$cur"))
        elif [[ $value_of == --allow ]]; then
            local IFS=$'\n'
            COMPREPLY=($(compgen -c -- "$cur"))
        fi
        return 0
    fi

    local words
    case $cmd in
        "")
            if [[ $cur == -* ]]; then
                words="$globals $help"
            else
                words=$commands
            fi
            ;;
        get) words="--id --fields" ;;
        list) words="--provider --tags --limit --offset" ;;
        search) words="--provider --tags --page --limit" ;;
        add) words="--app --secret-name" ;;
        read) words="-n -o --force --reason" ;;
        run) words="--env --env-file --env-from --mask --reason --" ;;
        inject) words="-i -o --force --reason" ;;
        fields) words="--reason" ;;
        mcp) words="--allow --approval-timeout" ;;
        connect) words="" ;;
        status | version) words="" ;;
        *) return 0 ;;
    esac
    if [[ -n $cmd ]]; then
        if [[ $cur == -* ]]; then
            case $cmd in
                status | version) words=$globals ;;
                *) words="$words $globals $help" ;;
            esac
        elif [[ $cmd == connect && $positional -eq 0 ]]; then
            words=local
        elif [[ $cmd == run ]]; then
            local IFS=$'\n'
            COMPREPLY=($(compgen -c -- "$cur"))
            return 0
        else
            return 0
        fi
    fi
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
    return 0
}

complete -F _vestrane vestrane

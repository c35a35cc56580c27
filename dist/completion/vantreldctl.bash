# bash completion for vantreldctl: commands, options and their values.
_vantreldctl() {
    local cur prev word command=""
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="publish lookup list delete deletetree dump watch status settings help"
    local options="--host --port --timeout --max-reply-megabytes -o --output --operator-port
        --since --help --version"
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --host|--port|--timeout|--max-reply-megabytes|-o|--output|--operator-port|--since) ((i++)) ;;
            -*) ;;
            *) command=$word; break ;;
        esac
    done
    case $prev in
        -o|--output) COMPREPLY=($(compgen -W "text json" -- "$cur")); return ;;
        --host|--port|--timeout|--max-reply-megabytes|--operator-port|--since) COMPREPLY=(); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    elif [[ $command == help ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        COMPREPLY=()
    fi
}
complete -F _vantreldctl vantreldctl
